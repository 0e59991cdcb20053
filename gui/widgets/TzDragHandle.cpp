/*
 * Filters mouse events on the handle widgets to move fMoved. A left press records fGrip, each move
 * while dragging places the widget at the mouse minus fGrip, and a release or double click ends
 * the drag. Presses, drag moves and left double clicks are consumed; releases and other events
 * pass on.
 */
#include "gui/widgets/TzDragHandle.h"

#include "gui/widgets/TzMouseEvent.h"

#include <QWidget>

TzDragHandle::TzDragHandle(QWidget *moved, const QList<QWidget *> &handles)
    : QObject(moved), fMoved(moved), fHandles(handles) {
    for (QWidget *h : handles)
        h->installEventFilter(this);
}

bool TzDragHandle::eventFilter(QObject *watched, QEvent *event) {
    QMouseEvent *me = AsMouseEvent(event);
    if (!me || !fHandles.contains(watched)) return QObject::eventFilter(watched, event);
    const QPoint global = me->globalPosition().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (me->button() != Qt::LeftButton || (MayStart && !MayStart())) break;
        fDragging = true;
        // A press at screen (500,300) with the widget at (400,250) gives fGrip (100,50). A move to
        // (520,310) then wants (420,260).
        fGrip = global - fMoved->pos();
        emit Pressed();
        return true;
    case QEvent::MouseMove:
        if (!fDragging) break;
        if (Place)
            Place(global - fGrip);
        else
            fMoved->move(global - fGrip);
        return true;
    case QEvent::MouseButtonRelease:
        fDragging = false;
        break;
    case QEvent::MouseButtonDblClick:
        if (me->button() != Qt::LeftButton) break;
        fDragging = false;
        emit DoubleClicked();
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
