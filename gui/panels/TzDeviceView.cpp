#include "gui/panels/TzDeviceView.h"

#include "core/devices/TzFrame.h"
#include "core/devices/q500gw/TzQ500GwController.h"
#include "core/model/TzDevice.h"
#include "gui/events/TfrEventObserver.h"
#include "gui/panels/TfrGenericDevice.h"
#include "gui/panels/q500gw/TfrQ500GWConfig.h"
#include "gui/panels/q500gw/TfrQ500Gw.h"
#include "gui/panels/t240x4/TfrT240_X4.h"
#include "gui/panels/t340rz/TfrT340_RZ_0010.h"

#include <QHash>
#include <QLayout>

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

void PlaceSharedPage(QWidget *page, QWidget *parent) {
    if (!parent) return;
    if (page->parentWidget() != parent) {
        page->setParent(parent);
        if (parent->layout()) parent->layout()->addWidget(page);
    }
    page->show();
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
    using Factory = TzDeviceView *(*)(TzFrame *, TzDeviceViewRegistry &, QWidget *);
    static const QHash<QString, Factory> factories{
        {QStringLiteral("TfrQ500_GW_200"), &TfrQ500Gw::Create},
        {QStringLiteral("TfrQ500_GW_131"), &TfrQ500Gw::Create},
        {QStringLiteral("TfrT240_X4"), &TfrT240_X4::Create},
        {QStringLiteral("TfrT340_RZ_0010"), &TfrT340_RZ_0010::Create},
    };
    const Factory make = factories.value(frameName);
    TzDeviceView *view = make ? make(controller, *this, fHost) : nullptr;
    if (!view) view = new TfrGenericDevice(controller, fHost);
    view->hide();
    fViews.push_back({frameName, view});
    return view;
}

void TzDeviceViewRegistry::Release(TzDevice *device) {
    for (const Entry &e : fViews)
        if (e.View->Device() == device) e.View->SetDevice(nullptr);
}

TfrEventObserver *TzDeviceViewRegistry::EventObserver() {
    if (!fEventObserver) {
        fEventObserver = new TfrEventObserver(fHost);
        fEventObserver->SaveProject = [this] {
            if (SaveProject) SaveProject();
        };
        fEventObserver->hide();
    }
    return fEventObserver;
}

TfrQ500GWConfig *TzDeviceViewRegistry::ConfigView() {
    if (!fConfigView) {
        fConfigView = new TfrQ500GWConfig(fHost);
        fConfigView->hide();
    }
    return fConfigView;
}
