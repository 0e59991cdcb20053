#pragma once

#include <QString>

class TzDevice;

// A direct-control text of the command server and MQTT, as the I/O modules and the
// converter read it:
// "dout.<n>.<state>" switches output n ("on"/"1", "off"/"0"); "dout.mask.<mask>" sets the
// outputs from a mask of "0", "1" and "_" (left as it is), character k for output k+1.
struct TzDoutCommand {
    enum Kind {
        BadSyntax,  // "bad syntax"
        BadState,   // "bad state": the output number read, the state not
        Single,     // Index, State
        AllOutputs, // Mask, not yet checked (IsValidMask)
    };
    Kind What = BadSyntax;
    int Index = 0;
    int State = 0;
    QString Mask;

    static TzDoutCommand Parse(const QString &commands);
    // The mask is not blank and holds only "0", "1" and "_" (a space anywhere refuses it).
    static bool IsValidMask(const QString &mask);
};

// Carries a direct-control text out through a controller that switches outputs: a single
// output to its SetRelayState, a mask to its SetRelayAllState; "bad state" or "bad syntax"
// otherwise.
template <typename Controller>
QString RunDoutCommand(Controller &controller, TzDevice *device, const QString &commands) {
    const TzDoutCommand c = TzDoutCommand::Parse(commands);
    switch (c.What) {
    case TzDoutCommand::AllOutputs:
        return controller.SetRelayAllState(device, c.Mask);
    case TzDoutCommand::Single:
        return controller.SetRelayState(device, c.Index, c.State);
    case TzDoutCommand::BadState:
        return QStringLiteral("bad state");
    case TzDoutCommand::BadSyntax:
        break;
    }
    return QStringLiteral("bad syntax");
}
