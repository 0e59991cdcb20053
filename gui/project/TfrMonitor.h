#pragma once

#include <QFrame>
#include <QPointer>

class QPropertyAnimation;
class QToolButton;
class TfrPortObserver;

// The monitor panel of the project page: it slides up from the bottom of the workspace
// (its parent) and shows the port observer. Its caption drags it up and down; it always
// reaches the workspace's bottom. The observer is its child; binding it to a device is the
// page's. Main thread only.
class TfrMonitor : public QFrame {
    Q_OBJECT
public:
    explicit TfrMonitor(QWidget *workspace);

    TfrPortObserver *Observer() const { return fObserver; }
    QWidget *Caption() const { return fCaption; }
    QToolButton *CloseBox() const { return fClose; }
    bool IsShown() const { return fShown; }
    // Slides the panel in, or out and then hides it.
    void Toggle();
    // Fits the panel to the workspace's size: on its bottom when shown, just below it when
    // not. The page calls it when the workspace is resized.
    void Place();

signals:
    // Told at once, before the slide.
    void ShownChanged(bool shown);

private:
    void animate(int toTop, bool hideAfter);

    QWidget *fWorkspace;
    QWidget *fCaption;
    QToolButton *fClose;
    TfrPortObserver *fObserver;
    QPointer<QPropertyAnimation> fAnim;
    bool fShown = false;
    int fHeight = 0; // px, chosen on the first placement
};
