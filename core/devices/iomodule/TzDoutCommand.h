#pragma once

#include <QString>

// A direct-control text of the command server, as the I/O modules read it:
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
