#pragma once

#include "core/project/TzProjectManager.h"

#include <QDialog>

#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

enum TzProjectManagerTab { pmtSelect, pmtCreate, pmtImport };

// The project manager window over TzProjectManager: the list of known projects (open,
// remove), creating a project in a folder of its own, importing a project file, and the
// error panel. A borderless, always-on-top window, 700 x 500, dragged by its title bar; it
// cannot be closed while no project is open. Main thread only.
class TfrmProjectManager : public QDialog {
    Q_OBJECT
public:
    TfrmProjectManager(TzProjectManager &manager, QWidget *parent = nullptr);
    ~TfrmProjectManager() override;

    TzProjectManager &Manager() { return fManager; }
    // Shows a page (pmtImport: the list page and the file dialog) and brings the window up.
    void ShowTab(TzProjectManagerTab tab);
    // The start-up choice (last project, else default, else a new "default"); the window
    // hides when a project opened and stays up with the error otherwise. Runs once.
    bool FirstActivation();

    // The buttons' work (tests call them; the import takes the file the dialog would give).
    bool OpenSelected();
    bool CreateFromFields();
    bool ImportFile(const QString &fileName);
    bool RemoveSelected();
    void ShowCreatePage();
    void ShowListPage();
    void ShowError(const QString &text);
    void HideError();

    // Asks for the file to import; tests replace it. Empty: cancelled.
    std::function<QString(const QString &startFolder)> AskImportFile;

    QTableWidget *Grid() const { return fGrid; }
    QLineEdit *NameEdit() const { return fEdName; }
    QLineEdit *FolderEdit() const { return fEdFolder; }
    QPushButton *OpenButton() const { return fBtnOpen; }
    QPushButton *RemoveButton() const { return fBtnRemove; }
    QPushButton *CreateButton() const { return fBtnCreate; }
    QPushButton *NewProjectButton() const { return fBtnNew; }
    QToolButton *CloseBox() const { return fClose; }
    QFrame *ErrorPanel() const { return fErrorPanel; }
    QLabel *ErrorLabel() const { return fErrorText; }
    QStackedWidget *Pages() const { return fPages; }
    QWidget *ListPage() const { return fListPage; }
    QWidget *CreatePage() const { return fCreatePage; }

    // Esc and "X": the window closes only while a project is open.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The window's parts, built in this order by the constructor.
    void buildTitleBar(QFrame *frame, QVBoxLayout *layout);
    void buildButtonRow(QFrame *frame, QVBoxLayout *layout);
    void buildListPage();
    void buildCreatePage();
    void buildErrorPanel(QFrame *frame, QVBoxLayout *layout);
    void connectActions();
    void fillGrid();
    void updateButtons();
    void markField(QLineEdit *edit, bool invalid);
    void afterOperation(bool ok);
    void stopAttention();

    TzProjectManager &fManager;
    QWidget *fTitleBar;
    QToolButton *fClose;
    QPushButton *fBtnNew, *fBtnImport;
    QStackedWidget *fPages;
    QWidget *fListPage, *fCreatePage;
    QTableWidget *fGrid;
    QPushButton *fBtnOpen, *fBtnRemove;
    QLineEdit *fEdName, *fEdFolder;
    QPushButton *fBtnCreate, *fBtnCancel, *fBtnChangeFolder, *fBtnRestoreFolder, *fBtnOpenFolder;
    QFrame *fErrorPanel;
    QLabel *fErrorText;
};
