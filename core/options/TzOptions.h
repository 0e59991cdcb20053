#pragma once

#include "core/events/TzEventMessage.h"
#include "core/notify/TzProxySettings.h"
#include "core/options/KorvelImport.h"

#include <QList>
#include <QString>
#include <pugixml.hpp>

// Which section of the options file a load or save concerns; only otAll, the four event
// sections, otProxy and otAutorun have one.
enum TzOptionsType {
    otAll,
    otComPort,
    otComFind,
    otModbus,
    otCID,
    otEthernet,
    otEventView,
    otEventSend,
    otEventRazdel,
    otEventUsers,
    otHTTP,
    otInternet,
    otTelegram,
    otAin,
    otDout,
    otProxy,
    otAutorun
};

// A message template with the widths of its prefix and postfix columns on the options page.
struct TzTemplateOptions {
    TzEventTemplate Template;
    int PrefixWidth = 150;
    int PostfixWidth = 150;
};

// Section or user names: rows of a number and a name, with the widths of the two columns.
struct TzNameTable {
    QList<TzNameRow> Rows;
    int IdWidth = 70;
    int NameWidth = 300;
    // Empties the table and numbers `count` rows from 1.
    void Renumber(int count);
};

struct TzAutorunOptions {
    bool Mini = false;      // start minimised when started with the session
    bool AutoStart = false; // start polling when started with the session
    bool DelayOn = false;   // ... after DelayValue seconds
    int DelayValue = 10;
};

// The open project's options ("Options.xml" in its folder): message templates, section and
// user names, proxy, autorun. Event decoding reads its templates and names from here (it is
// the event options source while it lives); the proxy goes to the program-wide settings of the
// senders. A section is written only by its own save, so the others, and sections of other
// parts of the program, stay in the file as they are. The file holds the proxy password and is
// written readable by its owner only. Program-wide, main thread only.
class TzOptions : public TzEventOptionsSource {
public:
    static constexpr int NameRowsDefault = 64;

    static TzOptions &Instance();
    ~TzOptions() override;

    TzTemplateOptions EventView, EventSend;
    TzNameTable Razdels, Users;
    TzProxySettings Proxy;
    QString ProxyPortText;   // as typed
    QString TelegramApiBase; // empty: the public Bot API
    TzAutorunOptions Autorun;

    // Everything back to what a project without an options file has.
    void Reset();
    // Reset, then load the whole file (if there is one), then apply the proxy.
    bool LoadProject(const QString &fileName);
    // False when the file is missing or unreadable or its root is not "options".
    bool LoadOptions(const QString &fileName, TzOptionsType type = otAll);
    // Writes the section(s) into the file (made when missing). False on any error, and for a
    // file whose root is not "options" (which is left alone).
    bool SaveOptions(const QString &fileName, TzOptionsType type = otAll);
    // The proxy and the Bot API host of these options into the program-wide settings. A port
    // text that is not a number keeps the port those settings had.
    void ApplyProxy() const;

    // The default a template's reset button puts in (differs from a new project's in one line).
    static QString ResetTemplateText();

    TzEventTemplate Template(bool forSend) const override;
    QString UserName(int userId) const override;
    QString RazdelHint(int razdelId) const override;

private:
    TzOptions();
    void loadTemplate(const pugi::xml_node &node, TzTemplateOptions &t);
    void saveTemplate(pugi::xml_node node, const TzTemplateOptions &t) const;
    void loadNames(const pugi::xml_node &node, TzNameTable &t);
    void saveNames(pugi::xml_node node, const TzNameTable &t) const;
    void loadProxy(const pugi::xml_node &root);
    void saveProxy(pugi::xml_node root);
    void loadAutorun(const pugi::xml_node &node);
    void saveAutorun(pugi::xml_node node) const;

    QString fStoredPass; // the password's stored form as read, written again while it fits
};
