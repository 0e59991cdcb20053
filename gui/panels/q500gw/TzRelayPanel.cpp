/*
 * Builds one relay row and turns operator input into signals that carry the row's index. The row
 * itself acts on nothing. SetStatus picks the relay picture, and SetDescription refreshes the text
 * without overwriting what the operator is typing.
 */
#include "gui/panels/q500gw/TzRelayPanel.h"

#include "gui/widgets/TzImageStorage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

TzRelayPanel::TzRelayPanel(int index, QWidget *parent) : QFrame(parent), fIndex(index) {
    setObjectName(QStringLiteral("relay%1").arg(index));
    setFixedHeight(RowHeight);
    setProperty("panel", true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(4);
    fBtnDel = new QToolButton(this);
    fBtnDel->setFixedSize(36, RowHeight);
    fBtnDel->setIcon(TzImageStorage::Icon(QStringLiteral("delete"), 20));
    fBtnDel->setIconSize(QSize(20, 20));
    fBtnDel->setToolTip(QStringLiteral("Удалить"));
    fBtnDel->setAutoRaise(true);
    // Stays hidden until the view shows it.
    fBtnDel->hide();
    fLab = new QLabel(QString::number(index), this);
    fLab->setFixedWidth(44);
    fLab->setAlignment(Qt::AlignCenter);
    fLab->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16pt;"));
    fImg = new QToolButton(this);
    fImg->setFixedSize(60, RowHeight);
    fImg->setIconSize(QSize(45, 45));
    fImg->setAutoRaise(true);
    fImg->setCursor(Qt::PointingHandCursor);
    fEdit = new QLineEdit(this);
    fEdit->setStyleSheet(QStringLiteral("font-size: 14pt;"));
    row->addWidget(fBtnDel);
    row->addWidget(fLab);
    row->addWidget(fImg);
    row->addWidget(fEdit, 1);
    // Starts with the off picture, which matches fStatus's initial value.
    SetStatus(grsOFF);

    connect(fBtnDel, &QToolButton::clicked, this, [this] { emit DeleteClicked(fIndex); });
    connect(fImg, &QToolButton::clicked, this, [this] { emit PictureClicked(fIndex); });
    // textEdited fires only for operator edits, so text set by SetDescription is never reported
    // back.
    connect(fEdit, &QLineEdit::textEdited, this,
            [this](const QString &t) { emit DescriptionEdited(fIndex, t); });
}

void TzRelayPanel::SetStatus(TzRelayStatus status) {
    fStatus = status;
    // Any status other than grsON or grsWAIT shows the off picture.
    const QString name = status == grsON     ? QStringLiteral("relayOn")
                         : status == grsWAIT ? QStringLiteral("relayMid")
                                             : QStringLiteral("relayOff");
    fImg->setIcon(TzImageStorage::Icon(name, 45));
}

void TzRelayPanel::SetDescription(const QString &text) {
    // Skipping equal text avoids a needless setText, which would move the cursor.
    if (!fEdit->hasFocus() && fEdit->text() != text) fEdit->setText(text);
}
