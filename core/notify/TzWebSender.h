#pragma once

#include "core/events/TzEventAdv.h"
#include "core/notify/TzProxySettings.h"
#include "core/notify/TzTelegram.h"

#include <QObject>
#include <QString>
#include <pugixml.hpp>

#include <bitset>

enum TzWebSenderType { stTelegram = 0, stHttpGET = 1, stHttpPOST = 2, stIFTTT = 3 };

// One forwarding target of a converter: a Telegram chat or an HTTP-GET address, with its
// filters (event categories, sections, events without a section). Owned by its converter's
// target list (TzQ500GwWebTargets); while it lives it is in the program-wide list and is
// offered every decoded event. Main thread only.
class TzWebSender : public QObject {
    Q_OBJECT
public:
    explicit TzWebSender(TzWebSenderType type);
    ~TzWebSender() override;

    // "Telegram" or "HTTP-GET" (not stored).
    QString Caption() const { return fCaption; }
    void SetCaption(const QString &Value) { fCaption = Value; }
    QString Description() const { return fDescription; }
    void SetDescription(const QString &Value) { fDescription = Value; }
    // Section range list; setting it runs the syntax check into RazdelHasErrors.
    QString RazdelStr() const { return fRazdelStr; }
    void SetRazdelStr(const QString &Value);
    // A category list: EventTypes becomes exactly the readable numbers 0..18 it names.
    QString EventTypesStr() const { return fEventTypesStr; }
    void SetEventTypesStr(const QString &Value);

    // Copies the filters and destination, not the type and not NullRazdelSending.
    void AssignFrom(const TzWebSender &aSource);
    // Whether an event passes the category and section filters.
    bool Accepts(const TzEventAdv &aEvent) const;
    // Forwards the event when it passes the filters and the target is complete (returns at once;
    // the request runs on). True when a request was started or queued.
    bool TrySend(const TzEventAdv &aEvent);

    // Asks the bot of `token` for the chats it has seen, with the global proxy settings; the
    // answer fills TeleClass when it comes, unless this sender is gone by then. False when no
    // request was started.
    bool RequestChats(const QString &token);

    // The "target" element (attributes in their fixed order).
    void SaveToXML(pugi::xml_node aNode) const;
    void LoadFromXML(const pugi::xml_node &aNode);

    // Which target a request belongs to: unique for the whole run.
    QString QueueKey() const { return QStringLiteral("sender:%1").arg(fSerial); }
    // The address an HTTP-GET template is sent to: trimmed, with "http://" put in front when it
    // names no scheme ("192.168.1.5:8080/log?m=<EVENT>", as older projects hold it); an
    // address with a scheme is left as it is.
    static QString WithDefaultScheme(const QString &url);
    // Whether an HTTP-GET template may be used: WithDefaultScheme gives an http:// or https://
    // address. Other schemes (ftp:, file:, ...) are refused.
    static bool IsHttpAddress(const QString &url);

    TzWebSenderType WebSenderType;
    std::bitset<19> EventTypes;    // all set for a new sender
    QString URL;                   // HTTP-GET template holding "<EVENT>"
    TzProxySettings ProxySettings; // the global settings, copied before each send
    TzTeleClass TeleClass;
    QString Token;
    QString ChatID;
    bool RazdelHasErrors = false;
    bool NullRazdelSending = true;

private:
    QString fCaption;
    QString fDescription = QStringLiteral("Описание");
    QString fRazdelStr;
    QString fEventTypesStr;
    quint64 fSerial;
};
