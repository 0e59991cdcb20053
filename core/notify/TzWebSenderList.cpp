/*
 * Keeps one program-wide list of web senders. The first call to Instance creates it and connects
 * it to the event hub, so every event the hub emits reaches each sender's TrySend in list order.
 */
#include "core/notify/TzWebSenderList.h"

#include "core/events/TzEventHub.h"
#include "core/notify/TzWebSender.h"

TzWebSenderList &TzWebSenderList::Instance() {
    static TzWebSenderList instance;
    return instance;
}

TzWebSenderList::TzWebSenderList() {
    connect(&TzEventHub::Instance(), &TzEventHub::EventMessage, this, &TzWebSenderList::TrySend);
}

void TzWebSenderList::Append(TzWebSender *sender) {
    // A null sender or one already listed is ignored, so no sender is offered an event twice.
    if (sender && !fSenders.contains(sender)) fSenders.append(sender);
}

void TzWebSenderList::Remove(TzWebSender *sender) {
    fSenders.removeAll(sender);
}

void TzWebSenderList::TrySend(const TzEventAdv &event) {
    // Sending never adds or frees a sender; the copy only guards the loop.
    const QList<TzWebSender *> senders = fSenders;
    for (TzWebSender *s : senders)
        s->TrySend(event);
}
