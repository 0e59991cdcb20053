/*
 * Renders the history-forwarding status as one label. The constructor picks up the shared
 * historian and re-renders on each StatusChanged. update passes the current status to the static
 * Text, which builds both the label line and its tooltip. The label is shown only while the status
 * is On.
 */
#include "gui/sensors/TfrHistorianStatus.h"

#include "core/historian/TzHistorian.h"

TfrHistorianStatus::TfrHistorianStatus(QWidget *parent) : QLabel(parent) {
    setObjectName(QStringLiteral("labHistorian"));
    fHistorian = TzHistorian::Instance();
    // With no historian there is no signal to follow, so the update below hides the label.
    if (fHistorian) connect(fHistorian, &TzHistorian::StatusChanged, this, &TfrHistorianStatus::update);
    update();
}

QString TfrHistorianStatus::Text(const TzHistorianStatus &s, QString *toolTip) {
    if (!s.On) {
        if (toolTip) toolTip->clear();
        return {};
    }
    // A negative count shows as unknown: -1 gives "?", 12 gives "12".
    const QString waiting = s.RowsWaiting < 0 ? QStringLiteral("?") : QString::number(s.RowsWaiting);
    if (toolTip) {
        *toolTip = QStringLiteral("Сервер истории: %1\nОпросчик: %2\nПереслано строк: %3")
                       .arg(s.Target, s.Poller)
                       .arg(s.RowsForwarded);
        // The error line is appended only when there is an error text, with the time it was
        // recorded.
        if (!s.LastError.isEmpty())
            *toolTip += QStringLiteral("\nПоследняя ошибка (%1): %2")
                            .arg(s.LastErrorAt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), s.LastError);
    }
    return s.Connected ? QStringLiteral("История: связь есть, ждут отправки %1").arg(waiting)
                       : QStringLiteral("История: нет связи, ждут отправки %1").arg(waiting);
}

void TfrHistorianStatus::update() {
    if (!fHistorian) {
        hide();
        return;
    }
    QString tip;
    setText(Text(fHistorian->Status(), &tip));
    setToolTip(tip);
    setVisible(fHistorian->Status().On);
}
