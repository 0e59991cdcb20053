#pragma once

#include "core/events/TzEventAdv.h"

#include <QList>
#include <QObject>

class TzWebSender;

// Every web sender of every converter of the open project, in the order they were loaded or
// made; it owns none. Senders join when made and leave when freed, so a removed device or a
// closed project leaves none behind. Each formatted event of the event hub is offered to all
// of them in order. Program-wide, main thread only.
class TzWebSenderList : public QObject {
    Q_OBJECT
public:
    static TzWebSenderList &Instance();
    const QList<TzWebSender *> &Senders() const { return fSenders; }
    void Append(TzWebSender *sender);
    void Remove(TzWebSender *sender);
    // TrySend of every sender, in list order (WebSendersTrySend).
    void TrySend(const TzEventAdv &event);

private:
    TzWebSenderList();
    QList<TzWebSender *> fSenders;
};
