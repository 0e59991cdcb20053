#pragma once

#include "core/events/TzEventAdv.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// The placeholders of one decoded event ("SYS_DATE", "EVENT_CODE", ...) with their values,
// in a fixed order; made for one message and dropped after it.
class TzEventPlaceholders {
public:
    // Every key, each with an empty value.
    TzEventPlaceholders();
    void Set(const QString &key, const QString &value);
    QString Value(const QString &key) const;
    const QList<QPair<QString, QString>> &Items() const { return fItems; }

private:
    QList<QPair<QString, QString>> fItems;
};

// One row of a template's replacement table: where the key stands in the template, the
// value is written between prefix and postfix (nothing is added around an empty value).
struct TzEventReplaceRow {
    QString Title;
    QString Key;
    QString Prefix;
    QString Postfix;
};

struct TzEventTemplate {
    QString Text; // lines separated by CR LF
    QList<TzEventReplaceRow> Rows;
};

// What decoding and formatting take from the project's options: the display and send
// templates and the names of users and sections. The options plug their own source in;
// until then the built-in defaults answer (no names). Main thread only.
class TzEventOptionsSource {
public:
    virtual ~TzEventOptionsSource() = default;
    virtual TzEventTemplate Template(bool forSend) const;
    // Trimmed names from the users and sections tables; empty when there is none.
    virtual QString UserName(int userId) const;
    virtual QString RazdelHint(int razdelId) const;
};

// The source in use (not owned; nullptr restores the defaults). The caller keeps it alive
// until it is replaced.
void SetEventOptionsSource(const TzEventOptionsSource *source);
const TzEventOptionsSource &EventOptions();

// The templates a new project starts with, and the default replacement rows.
TzEventTemplate DefaultEventTemplate();

// The message for `assoc` with the send (forSend) or the display template: every key that
// has a row in the template's table is replaced by its wrapped value, other keys stay as
// they are; a value put in is not read again for keys. Lines left blank are dropped, each
// remaining line ends with CR LF.
QString GetReplacedEvent(const TzEventPlaceholders &assoc, bool forSend);
QString GetReplacedEvent(const TzEventPlaceholders &assoc, const TzEventTemplate &tmpl);

class TzEvent;

// The message of a decoded record as the web senders receive it, with the send template.
// Gives the record its names: a 1.31 record the names of its user and section from the
// options, a 2.00 record their numbers. The reader announces the message on the event hub.
TzEventAdv EventMessageOf(TzEvent &e);

// Small texts of event records.
QString AnswerToDottedText(const QByteArray &bytes); // "1.4.30"
QString TwoDigits(int value);                        // 7 -> "07", 12 -> "12"
// A converter's date and time fields as it shows them: "05.03.24", "07:08:09".
QString DeviceDateText(int day, int month, int year);
QString DeviceTimeText(int hour, int minute, int second);
QString BytesToHexText(const QByteArray &bytes, const QString &separator);
// The local time stamp of a record as the observer lists it: day:month:year hours:minutes:seconds.
QString EventTimestampText(const QDateTime &timestamp);
