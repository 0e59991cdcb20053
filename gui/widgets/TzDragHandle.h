#pragma once

#include <QList>
#include <QObject>
#include <QPoint>

#include <functional>

class QWidget;

// Drags a widget by its handles (a title strip, a caption): a left-button press on a handle
// starts, moves follow the mouse, the release ends. The widget's wanted top-left is in its
// parent's coordinates, or the screen's for a window; Place puts it there (by default it
// simply moves there), so an owner can keep it within bounds or move one edge only.
// Main thread only.
class TzDragHandle : public QObject {
    Q_OBJECT
public:
    TzDragHandle(QWidget *moved, const QList<QWidget *> &handles);

    // Puts the widget at (or near) the wanted top-left; empty: moves it there.
    std::function<void(const QPoint &wanted)> Place;
    // Asked at each press: false starts no drag and the press goes on to the handle (a
    // maximised window stays where it is; the window manager may move the window itself).
    std::function<bool()> MayStart;

    bool Dragging() const { return fDragging; }

signals:
    void Pressed();       // a drag started
    void DoubleClicked(); // a left double click on a handle

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *fMoved;
    QList<QWidget *> fHandles;
    QPoint fGrip; // the press in screen coordinates minus the widget's position
    bool fDragging = false;
};
