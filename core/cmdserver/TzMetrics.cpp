/*
 * Builds the text of the /metrics page and the body of /health from the open project and from
 * program-wide counters. Text first picks the published lines, then one Writer collects the
 * families in a fixed order: devices, lines, program counters, then the history server. Families
 * added through AddProgramFamilies come last, in the order they were added. Health walks the
 * enabled lines and gives 503 with reasons, or 200 with a count. Register binds both to server
 * pages that call CmdProject at each request, so every reply reads whichever project is current.
 */
#include "core/cmdserver/TzMetrics.h"

#include "core/cmdserver/CmdMethods.h"
#include "core/events/TzEventHub.h"
#include "core/historian/TzHistorian.h"
#include "core/notify/TzHTTP_Request.h"
#include "core/project/TzProject.h"
#include "core/sensors/TzSensorDatabase.h"
#include "core/util/TzClock.h"

#include <charconv>
#include <set>
#include <utility>
#include <vector>

namespace {

using Labels = std::vector<std::pair<const char *, std::string>>;

// The exposition text, one family after another: every sample of a family follows its HELP
// and TYPE lines.
class Writer {
public:
    // Call this before the family's samples. The help text is written without escaping, so a help
    // string must not contain a line feed.
    void Family(const char *name, const char *type, const char *help) {
        fOut.append("# HELP ").append(name).append(" ").append(help).append("\n");
        fOut.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    }
    // Counts and 0/1 flags are cast to uint64_t at the call site so that this overload is chosen.
    // A plain int argument would be ambiguous between the two overloads.
    void Sample(std::string_view name, const Labels &labels, uint64_t value) {
        head(name, labels);
        fOut.append(std::to_string(value)).append("\n");
    }
    void Sample(std::string_view name, const Labels &labels, double value) {
        head(name, labels);
        fOut.append(Number(value)).append("\n");
    }
    // Moves the text out, which leaves fOut valid but unspecified, so call it once, after the last
    // sample.
    std::string Take() { return std::move(fOut); }

    // The shortest text that reads back as `value`.
    static std::string Number(double value) {
        // Plain std::to_chars writes the shortest round-trip form, which fits easily in 32
        // characters. For example, 250 / 1000.0 gives "0.25".
        char text[32];
        const auto r = std::to_chars(text, text + sizeof text, value);
        return std::string(text, r.ptr);
    }

private:
    // Writes the name, the labels in braces if there are any, and the space that comes before the
    // value. For example, a name x with line COM7 gives `x{line="COM7"} `. Label names are written
    // without escaping.
    void head(std::string_view name, const Labels &labels) {
        fOut.append(name);
        if (!labels.empty()) {
            fOut += '{';
            for (size_t i = 0; i < labels.size(); ++i) {
                if (i) fOut += ',';
                fOut.append(labels[i].first).append("=\"");
                appendEscaped(labels[i].second);
                fOut += '"';
            }
            fOut += '}';
        }
        fOut += ' ';
    }
    // A label value: backslash, double quote and line feed escaped, all else as it is.
    void appendEscaped(std::string_view value) {
        for (char c : value) {
            switch (c) {
            case '\\':
                fOut += "\\\\";
                break;
            case '"':
                fOut += "\\\"";
                break;
            case '\n':
                fOut += "\\n";
                break;
            default:
                fOut += c;
            }
        }
    }

    std::string fOut;
};

// The lines whose metrics are published: the first of each name.
std::vector<const TzLine *> publishedLines(const TzProject *project) {
    // The set's insert reports false for a name already seen, so a second line named COM7 is
    // skipped. A null project gives no lines, and the page then holds only the program families.
    std::vector<const TzLine *> lines;
    if (!project) return lines;
    std::set<QString> names;
    for (const auto &l : project->Lines())
        if (names.insert(l->LineName()).second) lines.push_back(l.get());
    return lines;
}

void writeDevices(Writer &w, const std::vector<const TzLine *> &lines) {
    w.Family("dorvik_device_up", "gauge",
             "1 while the device answers; 0 when it is lost, disabled, its line stopped, or not judged yet.");
    for (const TzLine *l : lines)
        for (const auto &d : l->DeviceList())
            w.Sample("dorvik_device_up",
                     {{"line", l->LineName().toStdString()},
                      {"addr", std::to_string(d->DevAddr)},
                      {"type", d->DevName.toStdString()}},
                     uint64_t(d->Link.IsConnected()));

    // The HELP and TYPE lines are written even when no device has answered, so this family can
    // have no samples. now is read once, so every age is measured from the same instant.
    w.Family("dorvik_device_last_answer_age_seconds", "gauge", "Seconds since the device last answered.");
    const uint64_t now = TzClock::Engine().NowMs();
    for (const TzLine *l : lines)
        for (const auto &d : l->DeviceList()) {
            if (!d->Link.HasAnswered()) continue;
            const uint64_t last = d->Link.LastAnswerMs();
            w.Sample("dorvik_device_last_answer_age_seconds",
                     {{"line", l->LineName().toStdString()}, {"addr", std::to_string(d->DevAddr)}},
                     double(now > last ? now - last : 0) / 1000.0);
        }
}

void writeLines(Writer &w, const std::vector<const TzLine *> &lines) {
    // Builds a fresh label list on every call, so a label appended to one sample never carries
    // over to the next.
    auto line = [](const TzLine *l) { return Labels{{"line", l->LineName().toStdString()}}; };

    w.Family("dorvik_line_running", "gauge", "1 while the line runs (started, its port open).");
    for (const TzLine *l : lines)
        w.Sample("dorvik_line_running", line(l), uint64_t(l->IsConnected()));

    w.Family("dorvik_line_requests_total", "counter", "Exchanges on the line.");
    for (const TzLine *l : lines)
        w.Sample("dorvik_line_requests_total", line(l), l->Stats().Requests);

    w.Family("dorvik_line_failures_total", "counter",
             "Exchanges that failed, by reason; an exception is an answer that refuses the request.");
    for (const TzLine *l : lines) {
        const TzLineStats &s = l->Stats();
        // All five reasons are written for every line, including those with a count of zero.
        const std::pair<const char *, uint64_t> reasons[] = {{"timeout", s.Timeouts},
                                                             {"mismatch", s.Mismatches},
                                                             {"checksum", s.Checksums},
                                                             {"port", s.PortErrors},
                                                             {"exception", s.Exceptions}};
        for (const auto &[reason, count] : reasons) {
            Labels labels = line(l);
            labels.emplace_back("reason", reason);
            w.Sample("dorvik_line_failures_total", labels, count);
        }
    }

    // s.Buckets holds a separate count for each bucket, and the loop makes the counts cumulative.
    // An index past the end of BucketMs gets le="+Inf". For example, counts {3,1,2} with two
    // BucketMs entries give 3, 4, +Inf 6, and _count 6.
    w.Family("dorvik_line_request_duration_seconds", "histogram", "Durations of the line's exchanges.");
    for (const TzLine *l : lines) {
        const TzLineStats &s = l->Stats();
        uint64_t cumulative = 0;
        for (size_t b = 0; b < s.Buckets.size(); ++b) {
            cumulative += s.Buckets[b];
            Labels labels = line(l);
            labels.emplace_back("le", b < TzLineStats::BucketMs.size()
                                          ? Writer::Number(TzLineStats::BucketMs[b] / 1000.0)
                                          : std::string("+Inf"));
            w.Sample("dorvik_line_request_duration_seconds_bucket", labels, cumulative);
        }
        w.Sample("dorvik_line_request_duration_seconds_sum", line(l), double(s.DurationSumMs) / 1000.0);
        w.Sample("dorvik_line_request_duration_seconds_count", line(l), cumulative);
    }
}

void writeProgram(Writer &w) {
    w.Family("dorvik_events_total", "counter", "Event records read from the devices.");
    w.Sample("dorvik_events_total", {}, TzEventHub::Instance().EventsAdded());

    w.Family("dorvik_notifications_total", "counter", "Notifications sent, by target and result.");
    // Each target gets three samples, one for each result.
    for (const auto &[target, o] : TzHTTP_Request::Instance().NotificationOutcomes()) {
        const std::string t = target.toStdString();
        w.Sample("dorvik_notifications_total", {{"target", t}, {"result", "ok"}}, o.Ok);
        w.Sample("dorvik_notifications_total", {{"target", t}, {"result", "error"}}, o.Errors);
        w.Sample("dorvik_notifications_total", {{"target", t}, {"result", "dropped"}}, o.Dropped);
    }

    w.Family("dorvik_sensor_rows_total", "counter", "Sensor rows stored.");
    w.Sample("dorvik_sensor_rows_total", {}, uint64_t(TzSensorDatabase::TotalRowsCommitted()));
    w.Family("dorvik_sensor_row_failures_total", "counter", "Sensor rows that could not be stored.");
    w.Sample("dorvik_sensor_row_failures_total", {}, uint64_t(TzSensorDatabase::TotalRowsFailed()));

    // The central history server, when one is set.
    const TzHistorian *h = TzHistorian::Instance();
    // With no instance, or with forwarding off, the whole section is left out, HELP and TYPE lines
    // included.
    if (!h || !h->Status().On) return;
    const TzHistorianStatus &s = h->Status();
    const Labels target{{"server", s.Target.toStdString()}};
    w.Family("dorvik_historian_connected", "gauge", "1 while connected to the central history server.");
    w.Sample("dorvik_historian_connected", target, uint64_t(s.Connected));
    w.Family("dorvik_historian_rows_waiting", "gauge",
             "Sensor rows stored and not yet on the history server.");
    // A negative count is not written, and the family then has only its header.
    if (s.RowsWaiting >= 0) w.Sample("dorvik_historian_rows_waiting", target, uint64_t(s.RowsWaiting));
    w.Family("dorvik_historian_rows_forwarded_total", "counter",
             "Sensor rows the history server has committed.");
    w.Sample("dorvik_historian_rows_forwarded_total", target, uint64_t(s.RowsForwarded));
    w.Family("dorvik_historian_last_error_info", "gauge",
             "The last failure of the forwarding, in its label.");
    // The error is cut to its first 200 QString characters, and head escapes it like any other
    // label value.
    if (!s.LastError.isEmpty()) {
        Labels error = target;
        error.emplace_back("error", s.LastError.left(200).toStdString());
        w.Sample("dorvik_historian_last_error_info", error, uint64_t(1));
    }
}

} // namespace

// A function-local static, created on first use. Each writer gets the whole page text and appends
// its own families to it.
static std::vector<std::function<void(std::string &)>> &programFamilies() {
    static std::vector<std::function<void(std::string &)>> writers;
    return writers;
}

std::string TzMetrics::Text(const TzProject *project) {
    const std::vector<const TzLine *> lines = publishedLines(project);
    Writer w;
    writeDevices(w, lines);
    writeLines(w, lines);
    writeProgram(w);
    std::string text = w.Take();
    // The writers run after Take, in the order they were added. Each one sees the text as built so
    // far, including what earlier writers appended.
    for (const auto &writer : programFamilies())
        writer(text);
    return text;
}

void TzMetrics::AddProgramFamilies(std::function<void(std::string &)> writer) {
    programFamilies().push_back(std::move(writer));
}

// The status starts at 503 and turns to 200 only when no reason has been collected. For example,
// two enabled lines with one not connected give 503 and "line X did not start". No enabled lines
// give 200 and "ok: 0 lines running".
TzServerPage TzMetrics::Health(const TzProject *project) {
    TzServerPage page;
    page.Status = 503;
    if (!project) {
        page.Body = "no project open\n";
        return page;
    }
    if (project->Status() != psWorking) {
        page.Body = "the project is not polling\n";
        return page;
    }
    int running = 0;
    for (const auto &l : project->Lines()) {
        if (!l->Enabled) continue;
        if (l->IsConnected())
            ++running;
        else
            page.Body += "line " + l->LineName().toStdString() + " did not start\n";
    }
    if (page.Body.empty()) {
        page.Status = 200;
        page.Body = "ok: " + std::to_string(running) + (running == 1 ? " line" : " lines") + " running\n";
    }
    return page;
}

void TzMetrics::Register(TzCmdWebServer &aServer) {
    // Pages take effect at the next Start, so call this before Start. CmdProject is called each
    // time the page is made, not when it is registered.
    aServer.AddPage("/metrics", [] {
        TzServerPage page;
        page.ContentType = ContentType;
        page.Body = Text(CmdProject());
        return page;
    });
    aServer.AddPage("/health", [] { return Health(CmdProject()); });
}
