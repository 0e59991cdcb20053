/*
 * Keeps each device view pointed at a live device and hands out one view per device type GUID,
 * plus the shared event and chart pages, all created on first use as hidden children of the host.
 */
#include "gui/panels/TzDeviceView.h"

#include "core/devices/TzDeviceController.h"
#include "core/model/TzDevice.h"
#include "gui/events/TfrEventObserver.h"
#include "gui/panels/TfrGenericDevice.h"
#include "gui/sensors/TfrChartView.h"

TzDeviceView::TzDeviceView(TzDeviceController *controller, QWidget *parent)
    : QWidget(parent), fController(controller) {
    // A device freed behind the view's back must not be drawn from.
    fDestroyListener = TzDevice::AddDestroyListener([this](TzDevice *d) {
        // Clearing through SetDevice also redraws the view empty.
        if (d == fDevice) SetDevice(nullptr);
    });
}

// The listener captures this, so it is removed before the view goes.
TzDeviceView::~TzDeviceView() {
    TzDevice::RemoveDestroyListener(fDestroyListener);
}

void TzDeviceView::SetDevice(TzDevice *device) {
    fDevice = device;
    UpdateByDevice();
}

TzDeviceViewRegistry::~TzDeviceViewRegistry() = default;

TzDeviceView *TzDeviceViewRegistry::ViewFor(TzDevice *device) {
    const QString &guid = device->DevGUID;
    for (const Entry &e : fViews)
        if (e.Guid == guid) return e.View;
    const TzDeviceViewFactory make = BuiltinViewFactory(guid);
    // A type with no factory, or whose factory refuses the controller, falls back to the generic
    // view.
    TzDeviceView *view = make ? make(device->Controller, *this, fHost) : nullptr;
    if (!view) view = new TfrGenericDevice(device->Controller, fHost);
    view->hide();
    fViews.push_back({guid, view});
    return view;
}

void TzDeviceViewRegistry::Release(TzDevice *device) {
    for (const Entry &e : fViews)
        if (e.View->Device() == device) e.View->SetDevice(nullptr);
}

TfrEventObserver *TzDeviceViewRegistry::EventObserver() {
    if (!fEventObserver) {
        fEventObserver = new TfrEventObserver(fHost);
        // SaveProject is read when the observer calls, so the page may set it after this first
        // use.
        fEventObserver->SaveProject = [this] {
            if (SaveProject) SaveProject();
        };
        fEventObserver->hide();
    }
    return fEventObserver;
}

TfrChartView *TzDeviceViewRegistry::ChartView() {
    if (!fChartView) {
        fChartView = new TfrChartView(fHost);
        fChartView->hide();
    }
    return fChartView;
}
