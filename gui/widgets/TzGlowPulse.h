#pragma once

#include <QColor>

class QWidget;

// A looping glow around a widget that draws the operator's attention (the find button, the
// pressed pause button, "create a new project"): the glow swells and fades, `halfCycleMs`
// each way. Main thread only.
namespace TzGlowPulse {

void Start(QWidget *widget, const QColor &colour, int halfCycleMs = 500);
void Stop(QWidget *widget);
bool IsRunning(const QWidget *widget);

} // namespace TzGlowPulse
