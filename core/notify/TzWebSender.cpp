/*
 * Decides whether an event goes to one web target and sends it there. Each sender registers itself
 * in TzWebSenderList for its lifetime and takes a serial from a counter shared by all senders.
 * TrySend runs Accepts (event category, then section number), copies the global proxy, and builds
 * either a Telegram sendMessage or an address from the HTTP-GET template, handing it to the
 * request object under QueueKey. RequestChats asks for getUpdates and feeds the answer into
 * TeleClass; SaveToXML and LoadFromXML keep the settings as node attributes.
 */
#include "core/notify/TzWebSender.h"

#include "core/notify/EventCategory.h"
#include "core/notify/TzWebSenderList.h"
#include "core/util/TzStrToIntBlockParser.h"
#include "core/util/XmlUtils.h"

#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

quint64 nextSerial() {
    // Counts from 1 across all senders and is never reset.
    static quint64 serial = 0;
    return ++serial;
}

} // namespace

TzWebSender::TzWebSender(TzWebSenderType type) : WebSenderType(type), fSerial(nextSerial()) {
    // A new sender takes every event category and sections 1..10000 until its settings say
    // otherwise.
    EventTypes.set();
    fCaption = type == stTelegram ? QStringLiteral("Telegram") : QStringLiteral("HTTP-GET");
    SetRazdelStr(QStringLiteral("1..10000"));
    TzWebSenderList::Instance().Append(this);
}

TzWebSender::~TzWebSender() {
    TzWebSenderList::Instance().Remove(this);
}

void TzWebSender::SetRazdelStr(const QString &Value) {
    fRazdelStr = Value;
    // Only flags a malformed text; the text is stored either way and Accepts still uses it.
    RazdelHasErrors = !CheckIntBlocksSyntax(Value, true);
}

void TzWebSender::SetEventTypesStr(const QString &Value) {
    fEventTypesStr = Value;
    // Parsed numbers outside 0..EventCategoryCount-1 are dropped rather than rejected.
    EventTypes.reset();
    for (int c : TzStrToIntBlockParser::Parse(Value))
        if (c >= 0 && c < EventCategoryCount) EventTypes.set(size_t(c));
}

void TzWebSender::AssignFrom(const TzWebSender &aSource) {
    // Copies the filters, addresses and texts. The type, serial, NullRazdelSending and chat list
    // stay this sender's own.
    EventTypes = aSource.EventTypes;
    URL = aSource.URL;
    Token = aSource.Token;
    ChatID = aSource.ChatID;
    fCaption = aSource.fCaption;
    fDescription = aSource.fDescription;
    SetRazdelStr(aSource.fRazdelStr);
}

bool TzWebSender::Accepts(const TzEventAdv &aEvent) const {
    // The category is checked first. Then a positive section must fall in the section blocks,
    // section 0 always passes, and a negative one passes only with NullRazdelSending.
    if (!EventTypes.test(size_t(EventCategoryOf(aEvent)))) return false;
    if (aEvent.Razdel_ID > 0) return ValueInBlocks(aEvent.Razdel_ID, fRazdelStr);
    return aEvent.Razdel_ID == 0 || NullRazdelSending;
}

QString TzWebSender::WithDefaultScheme(const QString &url) {
    const QString u = url.trimmed();
    if (u.isEmpty()) return u;
    if (u.startsWith(QStringLiteral("//"))) return QStringLiteral("http:") + u;
    // "name:" starts a scheme unless it is a host and its port ("host:8080/...").
    static const QRegularExpression schemed(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression port(QStringLiteral("^[0-9]+(?:[/?#]|$)"));
    const QRegularExpressionMatch m = schemed.match(u);
    if (!m.hasMatch()) return QStringLiteral("http://") + u;
    const QString scheme = m.captured(1).toLower();
    const QString rest = m.captured(2);
    if (scheme != u"http" && scheme != u"https" && !rest.startsWith(QStringLiteral("//")) &&
        port.match(rest).hasMatch())
        return QStringLiteral("http://") + u;
    return u;
}

bool TzWebSender::IsHttpAddress(const QString &url) {
    const QString u = WithDefaultScheme(url);
    return u.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
           u.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

bool TzWebSender::TrySend(const TzEventAdv &aEvent) {
    if (!Accepts(aEvent)) return false;
    // Taken just before each send, so changed options apply from the next event on.
    ProxySettings = GlobalProxySettings();
    const QString message = aEvent.Msg;
    if (message.trimmed().isEmpty()) return false;
    switch (WebSenderType) {
    case stTelegram:
        if (Token.trimmed().isEmpty() || ChatID.trimmed().isEmpty()) return false;
        return TelegramSendMessage(message, Token, ChatID, ProxySettings, QueueKey());
    case stHttpGET: {
        // Another scheme goes on to the request object, which refuses it and says so.
        QString address = WithDefaultScheme(URL);
        if (address.isEmpty()) return false;
        // Any-case <EVENT> becomes the message percent-encoded as UTF-8, so the message's own line
        // breaks arrive as %0D%0A. The next replacement only touches CR LF written in the URL
        // itself.
        address.replace(QStringLiteral("<EVENT>"), QString::fromLatin1(QUrl::toPercentEncoding(message)),
                        Qt::CaseInsensitive);
        address.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        TzHTTP_Request &http = TzHTTP_Request::Instance();
        http.ReInitProxy(ProxySettings);
        return http.SendGetRequest(address, TzHTTP_Request::HttpGetCode, QueueKey());
    }
    case stHttpPOST:
    case stIFTTT:
        break;
    }
    // POST and IFTTT senders send nothing here.
    return false;
}

bool TzWebSender::RequestChats(const QString &token) {
    if (token.trimmed().isEmpty()) return false;
    TzHTTP_Request &http = TzHTTP_Request::Instance();
    http.ReInitProxy(GlobalProxySettings());
    // The callback may run after this sender is gone; the guarded pointer, and passing this as
    // owner, keep it from reaching a deleted sender.
    QPointer<TzWebSender> asking(this);
    // The code "updates" is neither notification code, so these requests are not counted in
    // NotificationOutcomes.
    return http.SendGetRequest(
        TelegramUpdatesUrl(token), QStringLiteral("updates"), QueueKey(),
        [asking](const TzCallbackInfo &info) {
            if (asking) asking->TeleClass.ParseGetUpdateAnswer(info.Answer);
        },
        this);
}

void TzWebSender::SaveToXML(pugi::xml_node aNode) const {
    WriteAttr(aNode, "type", int(WebSenderType));
    WriteAttr(aNode, "desc", fDescription);
    WriteAttrBool(aNode, "nullsend", NullRazdelSending);
    if (WebSenderType == stTelegram) {
        WriteAttr(aNode, "token", Token);
        WriteAttr(aNode, "chat_id", ChatID);
    }
    // The URL is also saved for POST senders, though TrySend sends nothing for them.
    if (WebSenderType == stHttpGET || WebSenderType == stHttpPOST) WriteAttr(aNode, "url", URL);
    WriteAttr(aNode, "sections", fRazdelStr);
    QStringList events;
    for (int c = 0; c < EventCategoryCount; ++c)
        if (EventTypes.test(size_t(c))) events << QString::number(c);
    // Categories are saved as their indices joined by ", ", e.g. "0, 2, 5", for SetEventTypesStr
    // on load.
    WriteAttr(aNode, "events", events.join(QStringLiteral(", ")));
}

void TzWebSender::LoadFromXML(const pugi::xml_node &aNode) {
    // The type is not read here; it is fixed by the constructor.
    ReadAttrStr(aNode, "desc", fDescription);
    ReadAttrBool(aNode, "nullsend", NullRazdelSending);
    if (WebSenderType == stTelegram) {
        ReadAttrStr(aNode, "token", Token);
        ReadAttrStr(aNode, "chat_id", ChatID);
    }
    if (WebSenderType == stHttpGET || WebSenderType == stHttpPOST) ReadAttrStr(aNode, "url", URL);
    QString text;
    // Sections and events are reapplied only when their attribute is read, so otherwise the
    // constructor's defaults (all categories, 1..10000) stand.
    if (ReadAttrStr(aNode, "sections", text)) SetRazdelStr(text);
    if (ReadAttrStr(aNode, "events", text)) SetEventTypesStr(text);
}
