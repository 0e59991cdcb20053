#pragma once

// Helpers for the widget tests: answering the modal boxes and popups a person would answer.

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace guitest {

// What a modal box showed.
struct BoxSeen {
    QString Text, Detail;
    QStringList Buttons;
};

// Once the next modal message box is up, records it into `seen` and clicks its button named
// `button`. The watch ends with the click or after 5 s.
inline void answerNextBox(QObject *owner, const QString &button, BoxSeen *seen) {
    auto *timer = new QTimer(owner);
    timer->setInterval(10);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, button, seen, ticks] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (++*ticks > 500) timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        seen->Text = box->text();
        seen->Detail = box->informativeText();
        for (QAbstractButton *b : box->buttons())
            seen->Buttons << b->text();
        for (QAbstractButton *b : box->buttons())
            if (b->text() == button) {
                b->click();
                return;
            }
        box->reject();
    });
    timer->start();
}

// Closes the next popup menu once it is up; its entries land in `entries`. Ends after 5 s.
inline void closeNextMenu(QObject *owner, QStringList *entries) {
    auto *timer = new QTimer(owner);
    timer->setInterval(10);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, entries, ticks] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            if (++*ticks > 500) timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        for (QAction *a : menu->actions())
            if (!a->isSeparator()) *entries << a->text();
        menu->close();
    });
    timer->start();
}

} // namespace guitest
