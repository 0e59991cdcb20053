/*
 * Applies a TzTagShape to one tag through EditDef, so the other tags sharing its definition stay
 * unchanged.
 */
#include "core/model/TzTagShape.h"

#include "core/model/TzTag.h"

#include <QUuid>

void ShapeTag(TzTag &tag, const QString &name, const TzTagShape &shape) {
    TzTagDef &d = tag.EditDef();
    if (d.GUID.isEmpty()) d.GUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    d.OPCName = name;
    // The register follows the tag's ID; the ID itself is not changed here.
    d.Reg = d.ID;
    d.RegType = int(shape.RegType);
    d.ValType = int(shape.ValType);
    d.SegSize = shape.SegSize;
    d.DataSize = shape.DataSize;
    d.DataType = shape.DataType;
    d.ReadCmd = shape.Read ? int(*shape.Read) : 0;
    d.WriteCmd = shape.Write ? int(*shape.Write) : 0;
    d.CanWrite = shape.Write.has_value();
    d.Offset = 0;
    d.SetOrder(QStringLiteral("21"));
}
