#pragma once

#include <QLabel>
#include <QPointer>

class TzHistorian;
struct TzHistorianStatus;

// One line on the forwarding to the central history server: connected or not, the rows that
// wait, the last error in the tooltip. Follows the program's TzHistorian (TzHistorian::Instance
// when made); hidden while no server is set. Used in the status bar and on the collector page.
class TfrHistorianStatus : public QLabel {
    Q_OBJECT
public:
    explicit TfrHistorianStatus(QWidget *parent = nullptr);

    // The text and tooltip for a status (the forms tests read).
    static QString Text(const TzHistorianStatus &status, QString *toolTip);

private:
    void update();

    QPointer<TzHistorian> fHistorian;
};
