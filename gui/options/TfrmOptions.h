#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QTabWidget;
struct TzNameTable;
struct TzTemplateOptions;

// The options page: message templates for display and sending with their replacement tables,
// section and user names, the proxy and starting with the desktop session. What is on the page
// is what event decoding uses at once (the program-wide options); the save buttons and the
// imports write the project's options file. Main thread only.
class TfrmOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmOptions(QWidget *parent = nullptr);

    // Where the save buttons write: the open project's options file (empty: nothing is saved).
    std::function<QString()> OptionsFile;

    // The page shows the program-wide options again (after a project was opened).
    void LoadFromOptions();

    // Section and user names from a configuration export: false, changing nothing, for a file
    // that is not one or lacks its section; otherwise the table is replaced and saved.
    bool KorvelImport_RazdelGrid(const QString &fileName);
    bool KorvelImport_UsersGrid(const QString &fileName);
    // The template with sample values for every row, as the preview box shows it.
    QString PreviewText(bool forSend) const;

    QTableWidget *ReplaceGrid(bool forSend) const { return forSend ? fSendGrid : fViewGrid; }
    QPlainTextEdit *TemplateMemo(bool forSend) const { return forSend ? fSendMemo : fViewMemo; }
    QTableWidget *RazdelGrid() const { return fRazdelGrid; }
    QTableWidget *UsersGrid() const { return fUsersGrid; }
    void ResetTemplate(bool forSend);
    void ClearNames(bool users);
    void AddRazdelRows();
    void ShowTab(int index); // 0 proxy, 1 events, 2 autorun

private:
    QWidget *buildProxyTab();
    QWidget *buildEventsTab();
    QWidget *buildTemplateTab(bool forSend);
    QWidget *buildNamesTab(bool users);
    QWidget *buildAutorunTab();
    void fillTemplate(bool forSend);
    void fillNames(bool users);
    void templateEdited(bool forSend);
    void namesEdited(bool users);
    void proxyEdited();
    void autorunEdited();
    void save(int type);
    bool korvelImport(const QString &fileName, bool users);

    bool fLoading = false;
    QStackedWidget *fTabs;
    QTabWidget *fEventTabs;
    QPlainTextEdit *fViewMemo, *fSendMemo;
    QTableWidget *fViewGrid, *fSendGrid, *fRazdelGrid, *fUsersGrid;
    QCheckBox *fProxyUse, *fProxyBasic;
    QLineEdit *fProxyServer, *fProxyPort, *fProxyUser, *fProxyPass, *fTelegramApi;
    QCheckBox *fAutostart, *fMini, *fPollOnStart, *fDelayOn;
    QSpinBox *fDelay;
};
