/*
 * Small builders shared by the IO module panels: a titled floating panel layout whose title row
 * others can extend, number fields, text helpers, status strips, and picture labels that skip
 * reloading the same image.
 */
#include "gui/panels/iomodule/IoPanelParts.h"

#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzNumberField.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

QVBoxLayout *IoPanelLayout(QFrame *panel, const QString &title) {
    panel->setProperty("floating", true);
    panel->setAutoFillBackground(true);
    panel->setFrameShape(QFrame::StyledPanel);
    auto *l = new QVBoxLayout(panel);
    l->setContentsMargins(10, 8, 10, 10);
    l->setSpacing(6);
    // The row is named so that IoPanelAddToTitle can find it later.
    auto *row = new QWidget(panel);
    row->setObjectName(QStringLiteral("ioTitleRow"));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto *caption = new QLabel(title, row);
    caption->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt;"));
    h->addWidget(caption);
    h->addStretch(1);
    l->addWidget(row);
    return l;
}

void IoPanelAddToTitle(QFrame *panel, QWidget *w) {
    // Only a direct child named ioTitleRow is found, so a panel not built by IoPanelLayout gets
    // nothing added; widgets land after the stretch, at the right end.
    if (auto *row = panel->findChild<QWidget *>(QStringLiteral("ioTitleRow"), Qt::FindDirectChildrenOnly))
        row->layout()->addWidget(w);
}

QSpinBox *IoNumberField(int min, int max, int value, QWidget *parent) {
    auto *s = new TzNumberField(min, max, value, parent);
    s->setMinimumWidth(90);
    return s;
}

QString IoVoltsText(double volts) {
    // Two decimals: 3.14159 gives "3.14 В".
    return QString::number(volts, 'f', 2) + QStringLiteral(" В");
}

QLabel *IoInfoMark(const QString &hint, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setPixmap(TzImageStorage::Picture(QStringLiteral("info"), 16));
    l->setToolTip(hint);
    return l;
}

QString IoApplyText(int n) {
    return QStringLiteral("Применить #%1").arg(n);
}

// The body and its title row come back through the reference arguments so callers can add to both;
// the box itself has no title text.
QGroupBox *IoStatusStrip(const QString &title, QWidget *parent, QVBoxLayout *&body, QHBoxLayout *&titleRow) {
    auto *box = new QGroupBox(parent);
    body = new QVBoxLayout(box);
    body->setContentsMargins(10, 6, 10, 8);
    titleRow = new QHBoxLayout;
    auto *l = new QLabel(title, box);
    l->setStyleSheet(QStringLiteral("font-weight: bold;"));
    titleRow->addWidget(l);
    titleRow->addStretch(1);
    body->addLayout(titleRow);
    return box;
}

namespace {
constexpr int PictureSize = 24;
} // namespace

void IoShowPicture(QLabel *label, const QString &name) {
    // The last name is kept as a property, so asking again for the same picture does nothing.
    if (label->property("picture").toString() == name) return;
    label->setProperty("picture", name);
    label->setPixmap(TzImageStorage::Picture(name, PictureSize));
}

QLabel *IoPictureLabel(const QString &name, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setFixedSize(PictureSize, PictureSize);
    IoShowPicture(l, name);
    return l;
}

// dosOFF and any value not listed fall through to the off picture.
QString IoOutputPictureName(TzDiscretOutStatus status) {
    switch (status) {
    case dosON:
        return QStringLiteral("relayOn");
    case dosWait:
        return QStringLiteral("relayMid");
    case dosShim:
        return QStringLiteral("relayPwm");
    case dosOFF:
        break;
    }
    return QStringLiteral("relayOff");
}
