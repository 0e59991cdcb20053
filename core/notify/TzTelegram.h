#pragma once

#include "core/notify/TzHTTP_Request.h"

#include <QList>
#include <QObject>
#include <QString>

// Where the Bot API is reached: "https://api.telegram.org" unless the options (a self-hosted
// Bot API server) or a test set another scheme://host[:port]. Main thread only.
QString TelegramApiBase();
void SetTelegramApiBase(const QString &base); // empty: back to the default

// The Bot API addresses. Token and chat are trimmed and percent-encoded as UTF-8 where their
// place in the address must not hold a character as it is (the token, a path segment, keeps
// ":"), so no character of theirs can change the address; the message is encoded whole.
QString TelegramSendUrl(const QString &token, const QString &chatId, const QString &message);
QString TelegramUpdatesUrl(const QString &token);

// Sends the message to the chat through the program-wide request object with these proxy
// settings; `queueKey` names the target (see TzHTTP_Request). False when nothing was started.
bool TelegramSendMessage(const QString &message, const QString &token, const QString &chatId,
                         const TzProxySettings &proxy, const QString &queueKey, TzHttpCallback callback = {},
                         QObject *owner = nullptr);

// One chat the bot has seen.
class TzTeleItem {
public:
    QString FirstName() const { return fFirstName; }
    QString LastName() const { return fLastName; }
    void SetFirstName(const QString &Value);
    void SetLastName(const QString &Value);
    QString FLName; // first name, " ", last name
    QString LFName; // last name, " ", first name
    QString Username;
    QString ChatID; // integer text as the Bot API gives it, negative for groups
    QString Text;
    // The chat combo's entry: "(id: <chat>) <first last>".
    QString ComboText() const;

private:
    void updateNames();
    QString fFirstName;
    QString fLastName;
};

// The chats one web sender's bot has seen, in the order they were found; never saved. The
// web-send page lists them and follows ItemAdded. Main thread only.
class TzTeleClass : public QObject {
    Q_OBJECT
public:
    const QList<TzTeleItem> &TeleList() const { return fTeleList; }
    // Adds the chats of a getUpdates answer: false when it is not that answer, or at the first
    // element that is not a message with a chat (the chats before it stay).
    bool ParseGetUpdateAnswer(const QString &aJSONText);
    // False, adding nothing, when a chat with the same names and identifier is listed.
    bool AddTeleItem(const QString &aFirstName, const QString &aLastName, const QString &aChatID);

signals:
    void ItemAdded(int index);

private:
    QList<TzTeleItem> fTeleList;
};
