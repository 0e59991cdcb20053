#pragma once

#include <QString>

// The converter's fixed text of an event code (0..255); empty for a code without one.
QString EventCodeToText(int code);
