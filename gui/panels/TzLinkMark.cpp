/*
 * Builds the lost-link texts from a device's TzDeviceLink and from a line's devices, and manages
 * the opacity effect used for stale drawing. It also implements the header mark, which Refresh
 * shows or hides from TzProjectEditor::IsDeviceFailing, and HeaderRows places that mark under a
 * view's header fields.
 */
#include "gui/panels/TzLinkMark.h"

#include "core/engine/TzLine.h"
#include "core/model/TzDevice.h"
#include "core/project/TzProjectEditor.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

const QString DateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

} // namespace

QString LinkTimeText(const QDateTime &utc) {
    const QDateTime local = utc.toLocalTime();
    // The date is dropped only when the local date is today; a moment from yesterday shows in
    // full.
    return local.toString(local.date() == QDate::currentDate() ? QStringLiteral("hh:mm:ss") : DateTimeFormat);
}

QString LinkLastAnswerText(const TzDeviceLink &link) {
    return link.HasAnswered() ? QStringLiteral("последний ответ ") + LinkTimeText(link.LastAnswerTime())
                              : QStringLiteral("ответов не было");
}

QString LinkLostText(const TzDeviceLink &link) {
    // The since-time is always shown with its date; only the last-answer part may drop it.
    QString text = QStringLiteral("Нет связи с ") + link.Since().toLocalTime().toString(DateTimeFormat);
    if (link.HasAnswered()) text += QStringLiteral("; ") + LinkLastAnswerText(link);
    return text;
}

QString LinkHeaderText(const TzDeviceLink &link) {
    return QStringLiteral("Нет связи · ") + LinkLastAnswerText(link);
}

QDateTime LineLostSince(const TzLine &line) {
    QDateTime since;
    // Picks the most recent Since among failing devices, so the line counts as lost from when its
    // last device was lost; with none failing the result stays invalid.
    for (const auto &d : line.DeviceList())
        if (TzProjectEditor::IsDeviceFailing(*d) && (!since.isValid() || d->Link.Since() > since))
            since = d->Link.Since();
    return since;
}

QString LineLostText(const TzLine &line) {
    // A line that is not connected gets this text without a time.
    if (!line.Connected) return QStringLiteral("Линия не запущена: нет связи ни с одним устройством");
    const QString text = QStringLiteral("Нет связи ни с одним устройством линии");
    const QDateTime since = LineLostSince(line);
    return since.isValid() ? text + QStringLiteral(" с ") + since.toLocalTime().toString(DateTimeFormat)
                           : text;
}

QGraphicsOpacityEffect *OpacityEffect(QWidget *widget) {
    auto *e = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    // Reuses the widget's opacity effect; any other effect is replaced by a new one starting at
    // full opacity.
    if (!e) {
        e = new QGraphicsOpacityEffect(widget);
        e->setOpacity(1);
        widget->setGraphicsEffect(e);
    }
    return e;
}

void SetOpacity(QWidget *widget, qreal opacity) {
    // Asking for full opacity on a widget with no opacity effect creates none; a widget that has
    // one keeps it and is set to 1.
    if (opacity >= 1 && !qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect()))
        return; // drawn as it is without one
    QGraphicsOpacityEffect *e = OpacityEffect(widget);
    if (e->opacity() != opacity) e->setOpacity(opacity);
}

qreal Opacity(const QWidget *widget) {
    const auto *e = qobject_cast<const QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return e ? e->opacity() : 1.0;
}

TzLinkMark::TzLinkMark(QWidget *parent) : QLabel(parent) {
    setObjectName(QStringLiteral("linkMark"));
    setStyleSheet(QStringLiteral("QLabel { font-weight: bold; font-size: 11pt; color: %1;"
                                 " border: 1px solid %1; border-radius: 4px; padding: 1px 8px; }")
                      .arg(QColor(LinkLostColor).name()));
    hide();
}

bool TzLinkMark::Refresh(const TzDevice *device) {
    // Without a device, or while it answers, lost is false and the texts are left as they were.
    const bool lost = device && TzProjectEditor::IsDeviceFailing(*device);
    if (lost) {
        const QString text = LinkHeaderText(device->Link);
        if (this->text() != text) setText(text);
        const QString tip = LinkLostText(device->Link);
        if (toolTip() != tip) setToolTip(tip);
    }
    // Changes visibility only when it differs from lost: a hidden mark is shown for a lost device,
    // and a shown one is hidden otherwise.
    if (isHidden() == lost) setVisible(lost);
    return lost;
}

QHBoxLayout *HeaderRows(QWidget *header, TzLinkMark *&mark) {
    auto *rows = new QVBoxLayout(header);
    rows->setContentsMargins(12, 6, 12, 6);
    rows->setSpacing(4);
    auto *fields = new QHBoxLayout;
    fields->setSpacing(8);
    rows->addLayout(fields);
    mark = new TzLinkMark(header);
    rows->addWidget(mark, 0, Qt::AlignLeft);
    return fields;
}
