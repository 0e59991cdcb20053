/*
 * Builds Bot API addresses from a configurable base, hands sendMessage requests to the
 * program-wide request object, and turns getUpdates answers into a list of chats. The base lives
 * in one function-local string that SetTelegramApiBase replaces, and the URL builders
 * percent-encode each part for its place in the address. TzTeleClass parses the JSON without
 * exceptions, reads each update's message.chat and adds it through AddTeleItem, which skips exact
 * duplicates and emits ItemAdded with the new index.
 */
#include "core/notify/TzTelegram.h"

#include <QUrl>
#include <nlohmann/json.hpp>

namespace {

const QString DefaultApiBase = QStringLiteral("https://api.telegram.org");

QString &apiBase() {
    // Initialised to the default on first use.
    static QString base = DefaultApiBase;
    return base;
}

QString encoded(const QString &text) {
    // With no exceptions given, only unreserved characters stay: "a&b c" becomes "a%26b%20c".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A path segment keeps what RFC 3986 lets it hold (unreserved, sub-delims, ":" and "@"): the
// token's ":" goes out as it is. "/", "?", "#", "%", spaces and the rest are encoded, so that
// nothing of the token can change the address.
QString pathSegment(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!$&'()*+,;=:@"));
}

// A query value keeps ":" and "@" ("@channel"); "&", "=", "+", "#" and the rest are encoded.
QString queryValue(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, ":@"));
}

// A chat field as text: numbers as their integer digits (chat ids pass 2^53, so never
// through a double), strings as they are, anything else or nothing as empty.
QString fieldText(const nlohmann::json &chat, const char *key) {
    const auto it = chat.find(key);
    if (it == chat.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // dump() writes the integer exactly as parsed, so -1001234567890 keeps all its digits. A
    // floating-point or any other value gives empty.
    if (it->is_number_integer() || it->is_number_unsigned()) return QString::fromStdString(it->dump());
    return {};
}

} // namespace

QString TelegramApiBase() {
    return apiBase();
}

void SetTelegramApiBase(const QString &base) {
    QString b = base.trimmed();
    while (b.endsWith(u'/'))
        b.chop(1);
    apiBase() = b.isEmpty() ? DefaultApiBase : b;
}

QString TelegramSendUrl(const QString &token, const QString &chatId, const QString &message) {
    return apiBase() + QStringLiteral("/bot") + pathSegment(token.trimmed()) +
           QStringLiteral("/sendMessage?chat_id=") + queryValue(chatId.trimmed()) + QStringLiteral("&text=") +
           encoded(message);
}

QString TelegramUpdatesUrl(const QString &token) {
    return apiBase() + QStringLiteral("/bot") + pathSegment(token.trimmed()) +
           QStringLiteral("/getUpdates?offset=1000000");
}

bool TelegramSendMessage(const QString &message, const QString &token, const QString &chatId,
                         const TzProxySettings &proxy, const QString &queueKey, TzHttpCallback callback,
                         QObject *owner) {
    TzHTTP_Request &http = TzHTTP_Request::Instance();
    // The proxy is set on the program-wide object first, since a request keeps the settings
    // current when it is started.
    http.ReInitProxy(proxy);
    return http.SendGetRequest(TelegramSendUrl(token, chatId, message), TzHTTP_Request::TelegramCode,
                               queueKey, std::move(callback), owner);
}

void TzTeleItem::SetFirstName(const QString &Value) {
    fFirstName = Value;
    updateNames();
}

void TzTeleItem::SetLastName(const QString &Value) {
    fLastName = Value;
    updateNames();
}

void TzTeleItem::updateNames() {
    // An empty part leaves a space: "Ann" and "" give FLName "Ann " and LFName " Ann".
    FLName = fFirstName + u' ' + fLastName;
    LFName = fLastName + u' ' + fFirstName;
}

QString TzTeleItem::ComboText() const {
    return QStringLiteral("(id: ") + ChatID + QStringLiteral(") ") + FLName;
}

bool TzTeleClass::ParseGetUpdateAnswer(const QString &aJSONText) {
    // Parsed with exceptions off, so invalid JSON gives a discarded value, which is not an object,
    // and the method returns false.
    const nlohmann::json doc = nlohmann::json::parse(aJSONText.toStdString(), nullptr, false);
    if (!doc.is_object()) return false;
    const auto result = doc.find("result");
    if (result == doc.end() || !result->is_array()) return false;
    // An empty result array adds nothing and still returns true.
    for (const nlohmann::json &update : *result) {
        if (!update.is_object()) return false;
        const auto message = update.find("message");
        if (message == update.end() || !message->is_object()) return false;
        const auto chat = message->find("chat");
        if (chat == message->end() || !chat->is_object()) return false;
        QString first = fieldText(*chat, "first_name");
        const QString last = fieldText(*chat, "last_name");
        // A chat without names is labelled by its username, or else its title. A key whose value
        // is neither a string nor an integer gives just the prefix.
        if (first.isEmpty() && last.isEmpty()) {
            if (chat->contains("username"))
                first = QStringLiteral("User: ") + fieldText(*chat, "username");
            else if (chat->contains("title"))
                first = QStringLiteral("Title: ") + fieldText(*chat, "title");
        }
        AddTeleItem(first, last, fieldText(*chat, "id"));
    }
    return true;
}

bool TzTeleClass::AddTeleItem(const QString &aFirstName, const QString &aLastName, const QString &aChatID) {
    // A linear search. A chat whose names changed is listed again under the same identifier.
    for (const TzTeleItem &item : fTeleList)
        if (item.FirstName() == aFirstName && item.LastName() == aLastName && item.ChatID == aChatID)
            return false;
    TzTeleItem item;
    item.SetFirstName(aFirstName);
    item.SetLastName(aLastName);
    item.ChatID = aChatID;
    fTeleList.append(item);
    // The index of the item just appended, which is the list's last.
    emit ItemAdded(int(fTeleList.size()) - 1);
    return true;
}
