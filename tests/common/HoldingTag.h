#pragma once

// A tag of the test's own on a device, for tests that poll single registers.

#include "core/model/TzDevice.h"
#include "core/model/TzTag.h"

#include <QString>

namespace testutil {

// Holding register `reg` (also its ID), an unsigned 16-bit value, read with 3, written with 6.
inline TzTag *holdingTag(TzDevice *d, int reg) {
    TzTag *t = d->AddTag();
    t->EditDef().ID = reg;
    t->EditDef().Reg = reg;
    t->EditDef().ValType = 2;
    t->EditDef().ReadCmd = 3;
    t->EditDef().WriteCmd = 6;
    t->EditDef().SegSize = 1;
    t->SetOrder(QStringLiteral("21"));
    return t;
}

} // namespace testutil
