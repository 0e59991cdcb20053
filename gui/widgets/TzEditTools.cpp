/*
 * Builds form captions and a hidden refusal note, and shows or clears a refusal. ShowRefusal saves
 * a field's tooltip in the ownToolTip property only the first time, so repeated refusals keep the
 * original tooltip. ClearRefusal restores and drops that property on every descendant of the
 * note's parent, so only fields under that parent get their tooltips back. The note must not be
 * null.
 */
#include "gui/widgets/TzEditTools.h"

#include "gui/widgets/TzBlinker.h"

#include <QLabel>

namespace {

// A refused field keeps its own tooltip here while the tooltip says why.
constexpr char OwnTipProperty[] = "ownToolTip";

} // namespace

QLabel *CaptionLabel(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setProperty("caption", true);
    return l;
}

QLabel *RefusalNote(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("refusalNote"));
    l->setProperty("error", true);
    l->setWordWrap(true);
    l->hide();
    return l;
}

void ShowRefusal(QWidget *field, QLabel *note, const QString &why) {
    if (field) {
        TzBlinker::BlinkRed(field);
        if (!field->property(OwnTipProperty).isValid()) field->setProperty(OwnTipProperty, field->toolTip());
        field->setToolTip(why);
    }
    note->setText(why);
    note->show();
}

void ClearRefusal(QLabel *note) {
    note->clear();
    note->hide();
    if (!note->parentWidget()) return;
    for (QWidget *w : note->parentWidget()->findChildren<QWidget *>()) {
        const QVariant own = w->property(OwnTipProperty);
        if (!own.isValid()) continue;
        w->setToolTip(own.toString());
        w->setProperty(OwnTipProperty, QVariant());
    }
}
