#include "gui/panels/TzDeviceView.h"

#include "gui/panels/TfrGenericDevice.h"
#include "core/model/TzDevice.h"

TzDeviceView::TzDeviceView(TzFrame *controller, QWidget *parent) : QWidget(parent), fController(controller) {
    // A device freed behind the view's back must not be drawn from.
    fDestroyListener = TzDevice::AddDestroyListener([this](TzDevice *d) {
        if (d == fDevice) SetDevice(nullptr);
    });
}

TzDeviceView::~TzDeviceView() {
    TzDevice::RemoveDestroyListener(fDestroyListener);
}

void TzDeviceView::SetDevice(TzDevice *device) {
    fDevice = device;
    UpdateByDevice();
}

TzDeviceViewRegistry::~TzDeviceViewRegistry() = default;

void TzDeviceViewRegistry::Register(const QString &guid, Factory factory) {
    fFactories.emplace_back(guid, std::move(factory));
}

TzDeviceView *TzDeviceViewRegistry::FindView(const QString &guid) const {
    for (const Entry &e : fViews)
        if (e.GUID == guid) return e.View;
    return nullptr;
}

TzDeviceView *TzDeviceViewRegistry::ViewFor(const QString &guid, TzFrame *controller) {
    if (TzDeviceView *v = FindView(guid)) return v;
    TzDeviceView *view = nullptr;
    for (const auto &[g, factory] : fFactories)
        if (g == guid) view = factory(controller, fHost);
    if (!view) view = new TfrGenericDevice(controller, fHost);
    view->hide();
    fViews.push_back({guid, view});
    return view;
}

void TzDeviceViewRegistry::Release(TzDevice *device) {
    for (const Entry &e : fViews)
        if (e.View->Device() == device) e.View->SetDevice(nullptr);
}
