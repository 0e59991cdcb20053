#pragma once

#include <QMouseEvent>

// The event as a mouse event (press, release, double click, move), or nullptr: event
// filters see every kind of event and must not take the others for mouse events.
inline QMouseEvent *AsMouseEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return static_cast<QMouseEvent *>(event);
    default:
        return nullptr;
    }
}
