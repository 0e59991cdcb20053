#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class TfrChartView;
class TfrEventObserver;
class TzDevice;
class TzDeviceController;

// The widget side of a device type's panel: it shows one device at a time over the type's
// controller (TzDeviceController, core). The controller parses answers for every device; the view
// only reads the device and its state when it draws. One view per device type, shared by
// that type's devices, as the controller is. Main thread only.
class TzDeviceView : public QWidget {
    Q_OBJECT
public:
    explicit TzDeviceView(TzDeviceController *controller, QWidget *parent = nullptr);
    ~TzDeviceView() override;

    TzDeviceController *Controller() const { return fController; }
    TzDevice *Device() const { return fDevice; }
    // Shows the device (nullptr: shows nothing). Rebuilds the whole display from the device
    // and its state; sends nothing to the device.
    void SetDevice(TzDevice *device);
    // Closes the view's own pop-up panels (settings panels); the page calls it when its
    // dialogs or the monitor come up over the view.
    virtual void ClosePopups() {}

signals:
    // A pop-up panel of the view opened: the page clears what would cover it.
    void PopupOpened();

protected:
    // Redraw everything for fDevice (which may be nullptr).
    virtual void UpdateByDevice() = 0;

    TzDevice *fDevice = nullptr; // not owned

private:
    TzDeviceController *fController; // not owned; lives in the controller registry
    int fDestroyListener = 0;
};

class TzDeviceViewRegistry;

// Makes the view of a device type over its controller; nullptr when the controller is not
// the one the view expects.
using TzDeviceViewFactory = TzDeviceView *(*)(TzDeviceController *controller, TzDeviceViewRegistry &registry,
                                              QWidget *parent);

// Keeps the one view made per device type (by the type's GUID).
class TzDeviceViewRegistry {
public:
    explicit TzDeviceViewRegistry(QWidget *host) : fHost(host) {}
    ~TzDeviceViewRegistry();
    TzDeviceViewRegistry(const TzDeviceViewRegistry &) = delete;
    TzDeviceViewRegistry &operator=(const TzDeviceViewRegistry &) = delete;

    // The view of the bound device's type, made (hidden, a child of the host) on first use:
    // the type's own view where it registered one (BuiltinViewFactory), else the generic view.
    TzDeviceView *ViewFor(TzDevice *device);
    // Every view showing the device lets it go.
    void Release(TzDevice *device);

    // Saves the open project after a view changed it (lists of zones, relays, flags); set
    // by the page that owns the registry, empty where there is nothing to save.
    std::function<void()> SaveProject;
    // True while the open project is in its configuration state (not polling, not searching
    // for devices): the converter views allow list edits then. Set by the page that owns the
    // registry; empty where there is no project, and the views then go by the device's line.
    std::function<bool()> ProjectConfiguring;
    // The pages the type views share, one each, made on first use as hidden children of
    // the host; the view that shows a device moves them into its own pages.
    TfrEventObserver *EventObserver();
    TfrChartView *ChartView();

private:
    struct Entry {
        QString Guid;
        TzDeviceView *View; // owned by the host widget
    };
    QWidget *fHost;
    std::vector<Entry> fViews;
    TfrEventObserver *fEventObserver = nullptr; // owned by the host widget
    TfrChartView *fChartView = nullptr;         // owned by the host widget
};

// The view factory a built-in device type registered (by GUID), or nullptr: the type shows
// in the generic view. One line per type in its registration file.
TzDeviceViewFactory BuiltinViewFactory(const QString &guid);
