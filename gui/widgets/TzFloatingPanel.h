#pragma once

#include <QFrame>
#include <QPoint>

class QLabel;
class QToolButton;
class QVBoxLayout;

// A rounded panel that floats over its parent window: a title strip with a caption and a
// close box ("X"), and a body for the content. It can be dragged by its title strip within
// its parent. Used for the main menu, the options and scheme pages, the window-size tool
// and the editor's line and device panels.
class TzFloatingPanel : public QFrame {
    Q_OBJECT
public:
    TzFloatingPanel(const QString &caption, QWidget *parent, bool closeBox = true);

    QWidget *Body() const { return fBody; }
    QVBoxLayout *BodyLayout() const { return fBodyLayout; }
    QLabel *Caption() const { return fCaption; }
    QToolButton *CloseBox() const { return fClose; }
    QWidget *TitleStrip() const { return fTitle; }
    // Shows the panel at `pos` in its parent, on top of its siblings.
    void ShowAt(const QPoint &pos);
    // Whether the panel takes the size its content asks for whenever that changes (a note
    // shown under a form, a row added): true unless the owner sizes it.
    void SetFitsContent(bool fits) { fFitsContent = fits; }

signals:
    void CloseRequested();
    void TitleDoubleClicked();

protected:
    bool event(QEvent *event) override;

private:
    QWidget *fTitle;
    QLabel *fCaption;
    QToolButton *fClose = nullptr;
    QWidget *fBody;
    QVBoxLayout *fBodyLayout;
    bool fFitsContent = true;
};
