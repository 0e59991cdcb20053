#pragma once

#include "core/devices/iomodule/TzIoModuleController.h"
#include "core/devices/t340rz/TzT340RzState.h"
#include "core/model/TzTagShape.h"

#include <QList>

// What the controllers of both relay modules add to the module framework. Neither template
// polls by itself: the controller queues the status reads of what it shows before every
// poll cycle once the module is known, and its full read asks for every tag the module can
// be asked for. Main thread only.
class TzT340RzController : public TzIoModuleController {
    Q_OBJECT
public:
    using TzIoModuleController::TzIoModuleController;

    TzT340RzState *RzState(TzDevice *device) const {
        return static_cast<TzT340RzState *>(ModuleState(device));
    }

    void TagCallback(TzTag *tag) override;

protected:
    // The device's tag with this ID, or a new one with a fresh GUID, given the shape, name and
    // Reg = ID, read only when the controller asks; a tag the device already holds (from the
    // project file) keeps its GUID and hint, so that binding never doubles a tag.
    static TzTag *takeTag(TzDevice *device, int id, const QString &name, const TzTagShape &shape);

    // Reads queued before every poll cycle once the module is known, last one last.
    virtual QList<int> statusReads() const = 0;
    // Reads queued ahead of the full read.
    virtual QList<int> firstReads() const { return {}; }
    // The type's parsers for a good answer; false when the tag is not one of them.
    virtual bool parse(TzTag *tag, TzT340RzState &state) = 0;

    int QueueFullRead(TzDevice *device) override;
    void QueueStatusReads(TzDevice *device) override;
};
