#pragma once

#include "core/historian/TzHistorian.h"
#include "core/project/TzProjectManager.h"
#include "core/project/TzSession.h"
#include "core/sensors/TzSensorCollector.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <memory>

class TfrScheme;
class TfrmOptions;
struct TzAutorunOptions;

class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;
class TfrmProject;
class TfrmProjectManager;
class TzFloatingPanel;

// The main window: borderless, with its own 33-pixel title bar (menu image, title,
// minimise, maximise, close), resize edges while not maximised, the main menu, the floating
// options and scheme pages, the hidden window-size tool, a status bar (version,
// administrator mark) and the logo while no project is open. Its normal geometry and
// maximised state are kept in the data folder (window.ini) between runs. Keys: Ctrl+Q
// closes, Ctrl+O shows the project list, F5 and Ctrl+R start or stop polling, Escape closes
// the floating panels. It owns the open project (through the session), the project manager and
// the project editor page, which fills the work area under the title bar.
//
// The program's folders (ProgramFolders.h) must be resolved before it is created.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    static inline const QString VersionText = QStringLiteral("ver 2.0");
    static constexpr int TitleHeight = 33;
    // The status bar's note on the command server and its tooltip: where it listens (port
    // `port` on `address`) and whether a token guards it; or that it does not and why
    // (`startErrno` and `startError` of the failed start: the port taken, no right to it, no
    // such address), with the remedy in the tooltip.
    static QString CommandServerText(const QString &address, int port, bool listening, bool guarded,
                                     QString *toolTip, int startErrno = 0,
                                     const QString &startError = QString());
    static constexpr int ResizeBorder = 5; // px of the window's edge that resize it

    struct Options {
        QString ProjectFile;       // open this file at start instead of the manager's choice
        bool StartPolling = false; // press start once that project is open
        // Started with the desktop session: the project's autorun options say whether the
        // window starts minimised and whether (and after how long) polling starts.
        bool Autorun = false;
    };

    explicit TfrmMain(const Options &options, QWidget *parent = nullptr);
    ~TfrmMain() override;
    // A note of another part in the status bar, after the command server's (the window
    // takes it).
    void AddStatusWidget(QWidget *widget);

    // Fills the screen's work area (true) or returns to the last normal geometry (centred
    // when it has none on this screen).
    void SetMaximized(bool maximize);
    bool IsMaximized() const { return fIsMaximized; }
    QSize NormSize() const { return fNormSize; }
    // Writes the normal geometry and the maximised state to the window state file (also
    // done on close).
    void SaveWindowState() const;
    static QString WindowStateFile();
    // The work area of the screen the window is on.
    QRect WorkArea() const;
    // The rectangle (client coordinates) the project editor fills.
    QRect WorkRect() const;
    // Runs the first activation now if it has not run yet (normally a moment after showing).
    void FirstActivation();

    TzSession &Session() { return fSession; }
    TzSensorCollector &Sensors() { return fSensors; }
    TzProjectManager &Manager() { return *fManager; }
    TfrmProject *ProjectPage() const { return fProjectPage; }
    TfrmProjectManager *ProjectManagerWindow() const { return fManagerWindow; }
    TzFloatingPanel *MenuPanel() const { return fMenu; }
    TzFloatingPanel *OptionsPanel() const { return fOptions; }
    TzFloatingPanel *SchemePanel() const { return fScheme; }
    TfrmOptions *OptionsPage() const { return fOptionsPage; }
    TfrScheme *SchemePage() const { return fSchemePage; }
    TzFloatingPanel *FormSizePanel() const { return fFormSize; }
    QLabel *Logo() const { return fLogo; }
    QLabel *AdminMark() const { return fAdmin; }
    QLabel *VersionLabel() const { return fVersion; }
    QLabel *TitleLabel() const { return fTitleText; }
    QWidget *TitleBar() const { return fTitleBar; }
    QToolButton *MenuImage() const { return fMenuImage; }
    QToolButton *MaximizeButton() const { return fBtnMaximize; }
    QPushButton *MenuEntry(const QString &text) const;
    QSpinBox *FormSizeField(int index) const { return fSizeFields[index]; } // width, height, x, y
    QPushButton *FormSizeApply() const { return fBtnSizeApply; }
    QLabel *RockImage() const { return fRock; }

    void ToggleMenu();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // The resize edges (the border the layout leaves around the content).
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void autorun(const TzAutorunOptions &autorun);
    void buildTitleBar();
    void buildMenu();
    void buildFloatingPages();
    void buildFormSizeTool();
    void menuEntryClicked(const QString &text);
    void showPage(TzFloatingPanel *panel);
    void placeOptions();
    void updateLogo();
    void updateCommandServer();
    void applyFormSize();
    void buildShortcuts();
    void restoreWindowState();
    Qt::Edges edgesAt(const QPoint &pos) const;
    void closeFloatingPanels();

    Options fOptions0;
    TzSession fSession;
    TzSensorCollector fSensors;                  // follows fSession
    TzHistorian fHistorian{fSensors.Database()}; // forwards fSensors' rows; goes before them
    std::unique_ptr<TzProjectManager> fManager;
    TfrmProject *fProjectPage = nullptr;
    TfrmProjectManager *fManagerWindow = nullptr;

    QWidget *fTitleBar;
    QToolButton *fMenuImage;
    QLabel *fTitleText;
    QToolButton *fBtnMinimize, *fBtnMaximize, *fBtnClose;
    QWidget *fWorkArea;
    QLabel *fLogo;
    QWidget *fStatusBar;
    QLabel *fAdmin;
    QLabel *fVersion;
    QLabel *fCmdServer;
    TzFloatingPanel *fMenu;
    TzFloatingPanel *fOptions;
    TzFloatingPanel *fScheme;
    TfrmOptions *fOptionsPage;
    TfrScheme *fSchemePage;
    TzFloatingPanel *fFormSize;
    QSpinBox *fSizeFields[4] = {};
    QPushButton *fBtnSizeApply;
    QLabel *fRock;

    QTimer fMaximizeTimer; // 10 ms, once: moves to the work area's corner again
    QTimer fLogoTimer;     // 100 ms: the logo shows while no project is open
    QTimer fRockTimer;     // 1 s: hides the "applied" mark of the window-size tool
    bool fIsMaximized = false;
    bool fOnceAfterRun = true;
    QSize fNormSize{1250, 860};
    QPoint fNormPos;          // top left of the normal geometry; valid with fHasNormPos
    bool fHasNormPos = false; // false: centre the normal size
    // A resize by the edges done here when the window system does not do it.
    Qt::Edges fResizeEdges;
    QPoint fResizeFrom;
    QRect fResizeStart;
};
