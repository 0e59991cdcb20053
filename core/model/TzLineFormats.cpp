#include "core/model/TzLineFormats.h"

const QList<TzLineFormat> &LineFormats() {
    static const QList<TzLineFormat> formats{
        {QStringLiteral("MODBUS RTU 8N1"), 0, 0, ltModbus},
        {QStringLiteral("MODBUS RTU 8O1"), 1, 0, ltModbus},
        {QStringLiteral("MODBUS RTU 8E1"), 2, 0, ltModbus},
        {QStringLiteral("MODBUS RTU 8N2"), 0, 2, ltModbus},
        {QStringLiteral("Contact ID"), 0, 0, ltContactID},
    };
    return formats;
}

int FormatIndexOf(int parity, int stopBits) {
    for (int i = 0; i < LineFormats().size(); ++i) {
        const TzLineFormat &f = LineFormats()[i];
        if (f.LineType == ltModbus && f.Parity == parity && f.StopBits == stopBits) return i;
    }
    return 0;
}

const QList<int> &LineBaudRates() {
    static const QList<int> rates{1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};
    return rates;
}
