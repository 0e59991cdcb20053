/*
 * Loads and saves the project's options file and answers event decoding's questions about
 * templates and names. The constructor resets to defaults and registers the singleton as the event
 * options source; the destructor clears that registration. LoadOptions and SaveOptions pick
 * per-section helpers by TzOptionsType. Saving reads the existing file first, so sections it does
 * not write are kept, and it clears each section it writes through freshSection. Between load and
 * save, fStoredPass keeps the sealed proxy password. ApplyProxy copies the proxy and the Bot API
 * host into program-wide state.
 */
#include "core/options/TzOptions.h"

#include "core/notify/TzTelegram.h"
#include "core/options/ProxySecret.h"
#include "core/util/XmlUtils.h"

#include <QFile>
#include <QStringList>

namespace {

// Column widths are taken only when they are whole numbers.
void readWidth(const pugi::xml_node &node, const char *name, int &width) {
    int w = 0;
    // A missing or non-numeric attribute keeps the current width, which after Reset is the
    // struct's default.
    if (ReadAttrInt(node, name, w)) width = w;
}

// The section's element, made when missing, emptied of attributes and children.
// The loader reads the first section of a name only; a later one of the same name (a file
// edited by hand) goes when the first is written, or removing the first would bring it to life.
void dropDuplicates(pugi::xml_node root, pugi::xml_node first) {
    // Each pass asks first again for its next namesake, because dup is removed. The loop ends when
    // first has none left.
    for (pugi::xml_node dup = first.next_sibling(first.name()); dup; dup = first.next_sibling(first.name()))
        root.remove_child(dup);
}

pugi::xml_node freshSection(pugi::xml_node root, const char *name) {
    pugi::xml_node n = root.child(name);
    // A new element goes after all existing children; an existing one keeps its place in the file.
    if (!n) return root.append_child(name);
    dropDuplicates(root, n);
    // Attributes and children are removed from the front until none remain, so the caller writes
    // into an empty element.
    while (n.first_attribute())
        n.remove_attribute(n.first_attribute());
    while (n.first_child())
        n.remove_child(n.first_child());
    return n;
}

// The first name given to the number. A row without a name gives none, as the file keeps no
// such row: a number listed first without a name and then with one is named the same before
// and after the table is saved and loaded.
QString nameOf(const TzNameTable &table, int id) {
    const QString key = QString::number(id);
    for (const TzNameRow &r : table.Rows)
        if (r.Id.trimmed() == key && !r.Hint.trimmed().isEmpty()) return r.Hint.trimmed();
    return {};
}

} // namespace

void TzNameTable::Renumber(int count) {
    Rows.clear();
    // Ids are the texts "1" to count, with empty names; a count of 0 or less leaves the table
    // empty.
    for (int i = 1; i <= count; ++i)
        Rows.append({QString::number(i), QString()});
}

TzOptions &TzOptions::Instance() {
    static TzOptions instance;
    return instance;
}

TzOptions::TzOptions() {
    // Defaults are in place before the object becomes the event options source.
    Reset();
    SetEventOptionsSource(this);
}

TzOptions::~TzOptions() {
    // Clears the event options source before the singleton goes away.
    SetEventOptionsSource(nullptr);
}

void TzOptions::Reset() {
    EventView = TzTemplateOptions{DefaultEventTemplate()};
    EventSend = TzTemplateOptions{DefaultEventTemplate()};
    Razdels = TzNameTable{};
    // Each name table starts with NameRowsDefault (64) numbered rows without names.
    Razdels.Renumber(NameRowsDefault);
    Users = TzNameTable{};
    Users.Renumber(NameRowsDefault);
    Proxy = TzProxySettings{};
    ProxyPortText.clear();
    TelegramApiBase.clear();
    Autorun = TzAutorunOptions{};
    // No stored form is left, so the next save seals the password again.
    fStoredPass.clear();
}

QString TzOptions::ResetTemplateText() {
    // The six lines are joined with CR LF into one template text.
    return QStringList{
        QStringLiteral("[SYS_DATE SYS_TIME]:"),
        QStringLiteral("Адрес GW: ADDR_MODBUS"),
        QStringLiteral("ADDR_ARDAN"),
        QStringLiteral("Событие #EVENT_NUM:EVENT_CODE EVENT_TEXT"),
        QStringLiteral("Данные: USER_ID USER_NAME RAZDEL_NUM RAZDEL_HINT ZONA RELE_NUM RELE_STATUS "
                       "EVENT_TIME RAZDEL_ID"),
        QStringLiteral("Полный ответ: [ANSWER]")}
        .join(QStringLiteral("\r\n"));
}

bool TzOptions::LoadProject(const QString &fileName) {
    Reset();
    // A missing file gives false but is still a usable state: Reset has run and the defaults stay
    // in force.
    const bool loaded = QFile::exists(fileName) && LoadOptions(fileName, otAll);
    // The proxy is applied even when loading failed, so the program-wide settings always follow
    // this project, defaults included.
    ApplyProxy();
    return loaded;
}

bool TzOptions::LoadOptions(const QString &fileName, TzOptionsType type) {
    pugi::xml_document doc;
    QString error;
    // A file that does not parse, or whose root is not "options", changes nothing.
    if (!LoadXmlFile(fileName, "options", doc, error)) return false;
    const pugi::xml_node root = doc.document_element();
    const bool all = type == otAll;
    // loadTemplate, loadNames and loadAutorun return at once on a missing element, so that section
    // keeps its current values.
    if (all || type == otEventView) loadTemplate(root.child("event_view"), EventView);
    if (all || type == otEventSend) loadTemplate(root.child("event_send"), EventSend);
    if (all || type == otEventRazdel) loadNames(root.child("event_razdel"), Razdels);
    if (all || type == otEventUsers) loadNames(root.child("event_users"), Users);
    if (all || type == otProxy) loadProxy(root);
    if (all || type == otAutorun) loadAutorun(root.child("autorun"));
    return true;
}

bool TzOptions::SaveOptions(const QString &fileName, TzOptionsType type) {
    pugi::xml_document doc;
    QString error;
    // The existing file is loaded first so that all other sections are written back unchanged; if
    // it does not parse, nothing is written.
    if (QFile::exists(fileName)) {
        if (!LoadXmlFile(fileName, "options", doc, error)) return false;
    } else {
        pugi::xml_node decl = doc.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        doc.append_child("options");
    }
    pugi::xml_node root = doc.document_element();
    const bool all = type == otAll;
    if (all || type == otEventView) saveTemplate(freshSection(root, "event_view"), EventView);
    if (all || type == otEventSend) saveTemplate(freshSection(root, "event_send"), EventSend);
    if (all || type == otEventRazdel) saveNames(freshSection(root, "event_razdel"), Razdels);
    if (all || type == otEventUsers) saveNames(freshSection(root, "event_users"), Users);
    if (all || type == otProxy) saveProxy(root);
    if (all || type == otAutorun) saveAutorun(freshSection(root, "autorun"));
    // Owner-only permissions, because the file holds the sealed proxy password.
    return SaveXmlFile(fileName, doc, error, true, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TzOptions::loadTemplate(const pugi::xml_node &node, TzTemplateOptions &t) {
    if (!node) return;
    ReadAttrStr(node, "template", t.Template.Text);
    const pugi::xml_node replace = node.child("replace");
    readWidth(replace, "cw0", t.PrefixWidth);
    readWidth(replace, "cw1", t.PostfixWidth);
    // Only keys already among the template's rows are filled; unknown keys are ignored, and a
    // repeated key overwrites the earlier one. Rows keep the template's order, not the file's.
    for (const pugi::xml_node &param : replace.children("param")) {
        const QString key = QString::fromUtf8(param.attribute("key").value());
        for (TzEventReplaceRow &row : t.Template.Rows)
            if (row.Key == key) {
                ReadAttrStr(param, "pref", row.Prefix);
                ReadAttrStr(param, "post", row.Postfix);
                break;
            }
    }
}

void TzOptions::saveTemplate(pugi::xml_node node, const TzTemplateOptions &t) const {
    WriteAttr(node, "template", t.Template.Text);
    // freshSection emptied the node, so this is the only replace child.
    pugi::xml_node replace = node.append_child("replace");
    WriteAttr(replace, "cw0", t.PrefixWidth);
    WriteAttr(replace, "cw1", t.PostfixWidth);
    for (const TzEventReplaceRow &row : t.Template.Rows) {
        pugi::xml_node param = replace.append_child("param");
        WriteAttr(param, "key", row.Key);
        WriteAttr(param, "pref", row.Prefix);
        WriteAttr(param, "post", row.Postfix);
    }
}

void TzOptions::loadNames(const pugi::xml_node &node, TzNameTable &t) {
    if (!node) return;
    const pugi::xml_node replace = node.child("replace");
    readWidth(replace, "cw0", t.IdWidth);
    readWidth(replace, "cw1", t.NameWidth);
    // The rows are replaced only when the section exists. The file's rows, however few, then make
    // up the whole table, without padding to NameRowsDefault.
    t.Rows.clear();
    for (const pugi::xml_node &param : replace.children("param")) {
        TzNameRow row;
        ReadAttrStr(param, "id", row.Id);
        ReadAttrStr(param, "hint", row.Hint);
        t.Rows.append(row);
    }
}

void TzOptions::saveNames(pugi::xml_node node, const TzNameTable &t) const {
    pugi::xml_node replace = node.append_child("replace");
    WriteAttr(replace, "cw0", t.IdWidth);
    WriteAttr(replace, "cw1", t.NameWidth);
    for (const TzNameRow &row : t.Rows) {
        // Rows without a number or a name are skipped. A fresh table of 64 blank rows therefore
        // saves no param, and on load it comes back as an empty table.
        if (row.Id.trimmed().isEmpty() || row.Hint.trimmed().isEmpty()) continue;
        pugi::xml_node param = replace.append_child("param");
        WriteAttr(param, "id", row.Id);
        WriteAttr(param, "hint", row.Hint);
    }
}

void TzOptions::loadProxy(const pugi::xml_node &root) {
    const pugi::xml_node node = root.child("proxy");
    if (node) {
        ReadAttrBool(node, "enabled", Proxy.ProxyUse);
        ReadAttrBool(node, "basic", Proxy.BasicAuthentication);
        ReadAttrStr(node, "server", Proxy.ProxyServer);
        ReadAttrStr(node, "port", ProxyPortText);
        ReadAttrStr(node, "user", Proxy.ProxyUsername);
        QString stored;
        // fStoredPass is set only when the stored form unseals. Otherwise UnsealSecret leaves the
        // password as it was, and the next save seals it afresh.
        if (ReadAttrStr(node, "pass", stored) && UnsealSecret(stored, Proxy.ProxyPassword))
            fStoredPass = stored;
    }
    ReadAttrStr(root.child("telegram"), "api", TelegramApiBase);
}

void TzOptions::saveProxy(pugi::xml_node root) {
    pugi::xml_node node = freshSection(root, "proxy");
    WriteAttrBool(node, "enabled", Proxy.ProxyUse);
    WriteAttrBool(node, "basic", Proxy.BasicAuthentication);
    WriteAttr(node, "server", Proxy.ProxyServer);
    WriteAttr(node, "port", ProxyPortText);
    WriteAttr(node, "user", Proxy.ProxyUsername);
    // A new IV only when the password changed: saving again does not rewrite the same secret.
    QString known;
    // A stored form that no longer unseals also forces a new seal. If sealing fails, fStoredPass
    // becomes empty and an empty pass is written.
    if (fStoredPass.isEmpty() || !UnsealSecret(fStoredPass, known) || known != Proxy.ProxyPassword)
        fStoredPass = SealSecret(Proxy.ProxyPassword);
    WriteAttr(node, "pass", fStoredPass);
    if (TelegramApiBase.trimmed().isEmpty()) {
        // remove_child returns false once no telegram element is left, so every copy goes.
        while (root.remove_child("telegram")) {
        }
    } else {
        pugi::xml_node telegram = freshSection(root, "telegram");
        WriteAttr(telegram, "api", TelegramApiBase.trimmed());
    }
}

void TzOptions::ApplyProxy() const {
    TzProxySettings &global = GlobalProxySettings();
    // The old port is read before the copy overwrites it.
    const int port = global.ProxyPort;
    global = Proxy;
    bool ok = false;
    const int typed = ProxyPortText.trimmed().toInt(&ok);
    // "8080" gives 8080 and " 3128 " is trimmed to 3128; an empty text or "abc" keeps the previous
    // port.
    global.ProxyPort = ok ? typed : port;
    SetTelegramApiBase(TelegramApiBase);
}

void TzOptions::loadAutorun(const pugi::xml_node &node) {
    if (!node) return;
    ReadAttrBool(node, "mini", Autorun.Mini);
    ReadAttrBool(node, "autostart", Autorun.AutoStart);
    ReadAttrBool(node, "delay_on", Autorun.DelayOn);
    ReadAttrInt(node, "delay_value", Autorun.DelayValue);
}

void TzOptions::saveAutorun(pugi::xml_node node) const {
    WriteAttrBool(node, "mini", Autorun.Mini);
    WriteAttrBool(node, "autostart", Autorun.AutoStart);
    WriteAttrBool(node, "delay_on", Autorun.DelayOn);
    WriteAttr(node, "delay_value", Autorun.DelayValue);
}

TzEventTemplate TzOptions::Template(bool forSend) const {
    return forSend ? EventSend.Template : EventView.Template;
}

QString TzOptions::UserName(int userId) const {
    // A number with no named row gives an empty string.
    return nameOf(Users, userId);
}

QString TzOptions::RazdelHint(int razdelId) const {
    return nameOf(Razdels, razdelId);
}
