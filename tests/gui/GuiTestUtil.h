#pragma once

// Helpers for the widget tests: answering the modal boxes and popups a person would answer.

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace guitest {

// Once `find` returns a widget (checked every 10 ms, for at most 5 s), runs `act` on it once.
template <typename W> void whenUp(QObject *owner, std::function<W *()> find, std::function<void(W *)> act) {
    auto *timer = new QTimer(owner);
    timer->setInterval(10);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, find, act, ticks] {
        W *w = find();
        if (!w && ++*ticks <= 500) return;
        timer->stop();
        timer->deleteLater();
        if (w) act(w);
    });
    timer->start();
}

// What a modal box showed.
struct BoxSeen {
    QString Text, Detail;
    QStringList Buttons;
};

// Once the next modal message box is up, records it into `seen` and clicks its button named
// `button` (rejects the box when it has none of that name).
inline void answerNextBox(QObject *owner, const QString &button, BoxSeen *seen) {
    whenUp<QMessageBox>(
        owner, [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); },
        [button, seen](QMessageBox *box) {
            seen->Text = box->text();
            seen->Detail = box->informativeText();
            seen->Buttons.clear();
            for (QAbstractButton *b : box->buttons())
                seen->Buttons << b->text();
            for (QAbstractButton *b : box->buttons())
                if (b->text() == button) {
                    b->click();
                    return;
                }
            box->reject();
        });
}

// Closes the next popup menu once it is up; its entries land in `entries`.
inline void closeNextMenu(QObject *owner, QStringList *entries) {
    whenUp<QMenu>(
        owner, [] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); },
        [entries](QMenu *menu) {
            for (QAction *a : menu->actions())
                if (!a->isSeparator()) *entries << a->text();
            menu->close();
        });
}

} // namespace guitest
