#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QTabWidget;
struct TzNameTable;
struct TzTemplateOptions;

// The options page: message templates for display and sending with their replacement tables,
// section and user names, the proxy, starting with the desktop session and the command
// server's token. What is on the page is what event decoding uses at once (the program-wide
// options); the save buttons and the imports write the project's options file. The token is the
// program's, not the project's: its save button writes the program's own settings file and, unless
// the command line or the environment set the token, puts it in force at once.
// Main thread only.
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
    void ShowTab(int index); // 0 proxy, 1 events, 2 autorun, 3 command server

    QLineEdit *ProxyPortEdit() const { return fProxyPort; }
    QCheckBox *ProxyUseBox() const { return fProxyUse; }
    QLabel *ProxyRefusal() const { return fProxyRefusal; }
    // "Сохранить" of the proxy tab: refuses, saying why, a port that is not 1..65535 (an empty
    // one only while no proxy is used); else applies and saves the proxy settings.
    bool SaveProxy();

    QLineEdit *HttpTokenEdit() const { return fHttpToken; }
    // Stores the token field's text (trimmed; empty removes the token). False, with the field
    // flashed red and nothing changed, for a token that is not valid or a file that cannot be
    // written.
    bool SaveHttpToken();

signals:
    // The command server's token was stored and applied (or removed).
    void HttpTokenChanged();

private:
    QWidget *buildProxyTab();
    QWidget *buildEventsTab();
    QWidget *buildTemplateTab(bool forSend);
    QWidget *buildNamesTab(bool users);
    QWidget *buildAutorunTab();
    QWidget *buildHttpTab();
    void showHttpTokenSource();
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
    QLineEdit *fHttpToken;
    QLabel *fHttpTokenSource;
    QLabel *fProxyRefusal;
};
