#pragma once

#include "core/cmdserver/TzCmdWebServer.h"

#include <functional>
#include <string>

class TzProject;

// The command server's monitoring pages, made on the main thread (all model state lives
// there) through the same hand-over as the commands.
//
// /metrics, in the Prometheus text format 0.0.4. Per device of every line of the project
// (line "COM7" or "192.168.1.10:4001", addr, type):
//   dorvik_device_up                          1 while the device answers; 0 when it is lost,
//                                             disabled, its line stopped, or not judged yet
//   dorvik_device_last_answer_age_seconds     since its last good answer (devices that have
//                                             answered since the project was opened)
// per line:
//   dorvik_line_running                       1 while the line runs (started, port open)
//   dorvik_line_requests_total                exchanges since the line was loaded
//   dorvik_line_failures_total{reason}        timeout, mismatch (an answer that is not the
//                                             request's), checksum, port (the port could not
//                                             be used), exception (the device answered, but
//                                             refused)
//   dorvik_line_request_duration_seconds      histogram of the exchanges' durations
// and for the program, since it started:
//   dorvik_events_total                       event records read from the devices
//   dorvik_notifications_total{target,result} notifications sent: target "telegram" or an
//                                             HTTP target's scheme://host:port (never a
//                                             token, path or query); result ok, error, dropped
//   dorvik_sensor_rows_total                  sensor rows stored
//   dorvik_sensor_row_failures_total          sensor rows that could not be stored
// and, with a central history server set (label server: its URL without the password):
//   dorvik_historian_connected                1 while connected
//   dorvik_historian_rows_waiting             rows stored locally, not yet on the server
//   dorvik_historian_rows_forwarded_total     rows the server has committed
//   dorvik_historian_last_error_info{error}   1, the last failure in its label (none before one)
// Counters of a line start again when the project is opened again. A line whose name an
// earlier line of the project has already given is left out (its series would clash).
//
// /health: 200 while a project is open, polling, with every enabled line running; else 503
// and the reason. A short text either way.
class TzMetrics {
public:
    static constexpr const char *ContentType = "text/plain; version=0.0.4; charset=utf-8";

    // `project` may be nullptr (none open): the program's counters only.
    static std::string Text(const TzProject *project);
    static TzServerPage Health(const TzProject *project);

    // Program-wide families that a part above the command server keeps (the broker
    // bridge): `writer` appends whole families in the text format to the page. Main thread.
    static void AddProgramFamilies(std::function<void(std::string &)> writer);

    // Adds "/metrics" and "/health" for the project the commands read (CmdProject).
    static void Register(TzCmdWebServer &aServer);
};
