#include "gui/panels/TzDeviceView.h"

#include "core/devices/TzFrame.h"
#include "core/model/TzDevice.h"
#include "gui/panels/TfrGenericDevice.h"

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

TzDeviceView *TzDeviceViewRegistry::FindView(const QString &frameName) const {
    for (const Entry &e : fViews)
        if (e.FrameName == frameName) return e.View;
    return nullptr;
}

TzDeviceView *TzDeviceViewRegistry::ViewFor(TzFrame *controller) {
    const QString frameName = controller->FrameName();
    if (TzDeviceView *v = FindView(frameName)) return v;
    // A type with a view of its own is made here by its controller's class name; every
    // other type has the generic view.
    TzDeviceView *view = new TfrGenericDevice(controller, fHost);
    view->hide();
    fViews.push_back({frameName, view});
    return view;
}

void TzDeviceViewRegistry::Release(TzDevice *device) {
    for (const Entry &e : fViews)
        if (e.View->Device() == device) e.View->SetDevice(nullptr);
}
