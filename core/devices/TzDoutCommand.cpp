/*
 * Parses a direct-control text into a TzDoutCommand and checks mask syntax; RunDoutCommand
 * dispatches on the parsed result.
 */
#include "core/devices/TzDoutCommand.h"

#include <QStringList>

TzDoutCommand TzDoutCommand::Parse(const QString &commands) {
    TzDoutCommand c;
    // "dout.mask" is matched anywhere and with exact letter case, while the prefix is removed
    // ignoring case. For example, "dout.mask.1_0_" leaves the Mask "1_0_".
    if (commands.contains(u"dout.mask")) {
        c.What = AllOutputs;
        c.Mask = commands;
        c.Mask.remove(QStringLiteral("dout.mask."), Qt::CaseInsensitive);
        return c;
    }
    if (!commands.contains(u"dout")) return c;
    const QStringList parts = commands.split(u'.');
    bool isNumber = false;
    // The text must split into exactly three dot-separated parts; for example, "dout.2" stays
    // BadSyntax.
    if (parts.size() != 3) return c;
    // Index is not range-checked here, so zero and negative numbers pass through to the
    // controller.
    c.Index = parts[1].toInt(&isNumber);
    if (!isNumber) return c;
    const QString &state = parts[2];
    if (state == u"on" || state == u"1") {
        c.What = Single;
        c.State = 1;
    } else if (state == u"off" || state == u"0") {
        c.What = Single;
        c.State = 0;
    } else {
        c.What = BadState;
    }
    return c;
}

bool TzDoutCommand::IsValidMask(const QString &mask) {
    if (mask.trimmed().isEmpty()) return false;
    for (QChar ch : mask)
        if (ch != u'0' && ch != u'1' && ch != u'_') return false;
    return true;
}
