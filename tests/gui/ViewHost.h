#pragma once

// A page with the device-view registry, as the project page has it, counting the project
// saves the views ask for.

#include "core/model/TzDevice.h"
#include "gui/panels/TzDeviceView.h"

#include <QWidget>

template <typename View> struct ViewHost {
    QWidget host;
    TzDeviceViewRegistry registry{&host};
    int saves = 0;

    explicit ViewHost(QSize size = {1200, 800}) {
        registry.SaveProject = [this] { ++saves; };
        host.resize(size);
        host.show();
    }
    // The type's view showing the device, filling the page; nullptr when the type's view
    // is not a View.
    View *show(TzDevice *d) {
        auto *v = qobject_cast<View *>(registry.ViewFor(d));
        if (!v) return nullptr;
        v->resize(host.size());
        v->show();
        v->SetDevice(d);
        return v;
    }
};
