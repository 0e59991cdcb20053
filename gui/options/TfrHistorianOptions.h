#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// The options page of the central history server: its URL (shown as a password: it may hold
// one; stored sealed, TzHistorianSettings) and this poller's name. Saving puts both in force
// at once (the program's TzHistorian), unless the command line or the environment chose the
// server, which the page then says.
class TfrHistorianOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrHistorianOptions(QWidget *parent = nullptr);

    QLineEdit *UrlEdit() const { return fUrl; }
    QLineEdit *PollerEdit() const { return fPoller; }
    // Stores the fields. False, with the refusal shown and nothing changed, for a URL that
    // does not parse or a file that cannot be written.
    bool Save();

private:
    void showSource();

    QLineEdit *fUrl;
    QLineEdit *fPoller;
    QLabel *fShown;  // the URL without its password
    QLabel *fSource; // when the setting is not the one in force
    QLabel *fRefusal;
};
