#include "gui/panels/TzDeviceView.h"

#include "core/devices/q500gw/Q500GwTypes.h"
#include "core/devices/t240x4/T240X4Type.h"
#include "core/devices/t340rz/T340RzTypes.h"
#include "gui/panels/q500gw/TfrQ500Gw.h"
#include "gui/panels/t240x4/TfrT240_X4.h"
#include "gui/panels/t340rz/TfrT340_RZ_0010.h"
#include "gui/panels/t340rz/TfrT340_RZ_1020.h"

#include <QHash>

TzDeviceViewFactory BuiltinViewFactory(const QString &guid) {
    // One line per type with a view of its own; the view lives in the type's folder.
    static const QHash<QString, TzDeviceViewFactory> factories{
        {Q500Gw131Type().GUID, &TfrQ500Gw::Create},        {Q500Gw200Type().GUID, &TfrQ500Gw::Create},
        {T240X4Type().GUID, &TfrT240_X4::Create},          {T340RZ0010Type().GUID, &TfrT340_RZ_0010::Create},
        {T340RZ1020Type().GUID, &TfrT340_RZ_1020::Create},
    };
    return factories.value(guid);
}
