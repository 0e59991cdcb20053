// What a loaded project costs in memory and time per device.
//
// A project file of 10 serial lines with 200 T240-X4 devices each (the largest template, 174
// tags) is written to a temporary folder, then, in the same run:
//   TzProject  LoadFromXML of the file: lines, devices, template tags and controller binding;
//              heap in use afterwards and the load time, per device.
//   pugixml    the same file parsed into a document object model: the plainest way to hold
//              the project in memory, with no tag objects at all.
// Heap in use is malloc's count of allocated bytes (mallinfo2), so shared libraries and freed
// memory do not blur it. Resident is the whole process's VmRSS (/proc/self/status) once the
// path holds its data, shared libraries included; freed memory is handed back to the system
// (malloc_trim) before each path starts, and the line "process" gives it before either.

#include "core/devices/BuiltinDeviceTypes.h"
#include "core/project/TzProject.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <pugixml.hpp>

namespace {

size_t heapInUse() {
    return mallinfo2().uordblks;
}

// VmRSS of this process in bytes, 0 when it cannot be read.
size_t residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmRSS:")) return size_t(line.mid(6).trimmed().split(' ').value(0).toULongLong()) * 1024;
    return 0;
}

double mb(size_t bytes) {
    return double(bytes) / 1048576.0;
}

QByteArray projectText(int lines, int devicesPerLine) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<project><title>bench</title><timestamp/><lines>\n";
    for (int l = 1; l <= lines; ++l) {
        xml += QByteArray("<line enabled=\"1\" type=\"3\" com=\"") + QByteArray::number(l) +
               "\" baudrate=\"115200\" format=\"8N1\">\n";
        for (int a = 1; a <= devicesPerLine; ++a)
            xml += QByteArray("<device enabled=\"1\" name=\"T240-X4\" addr=\"") + QByteArray::number(a) +
                   "\" freq=\"1000\" events=\"0\" guid=\"501AA97A-6C8E-496B-A7CA-8B068DBDE92F\"/>\n";
        xml += "</line>\n";
    }
    return xml + "</lines></project>\n";
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption linesOpt(QStringLiteral("lines"), QStringLiteral("Serial lines."),
                                      QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption devicesOpt(QStringLiteral("devices"),
                                        QStringLiteral("T240-X4 devices per line."), QStringLiteral("N"),
                                        QStringLiteral("200"));
    parser.addOptions({linesOpt, devicesOpt});
    parser.process(app);
    const int lines = std::clamp(parser.value(linesOpt).toInt(), 1, 256);
    const int perLine = std::clamp(parser.value(devicesOpt).toInt(), 1, 247);
    const int devices = lines * perLine;

    RegisterBuiltinDeviceTypes();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.xml"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(projectText(lines, perLine)) < 0) return 1;
    f.close();

    // One device first, so that one-time costs (controller, template cache) stay out.
    {
        TzProject warm;
        QTemporaryDir one;
        const QString p = one.filePath(QStringLiteral("one.xml"));
        QFile w(p);
        if (!w.open(QIODevice::WriteOnly) || w.write(projectText(1, 1)) < 0) return 1;
        w.close();
        if (!warm.LoadFromXML(p)) return 1;
    }

    malloc_trim(0);
    const size_t processRss = residentBytes();
    const size_t before = heapInUse();
    QElapsedTimer t;
    t.start();
    auto project = std::make_unique<TzProject>();
    if (!project->LoadFromXML(path)) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(project->LastError()));
        return 1;
    }
    const double loadMs = double(t.nsecsElapsed()) / 1e6;
    const size_t engineBytes = heapInUse() - before;
    const size_t engineRss = residentBytes();
    size_t tags = 0;
    for (const auto &l : project->Lines())
        for (const auto &d : l->DeviceList())
            tags += d->TagList().size();
    if (tags != size_t(devices) * 174) {
        std::fprintf(stderr, "expected 174 tags per device, got %zu in all\n", tags);
        return 1;
    }
    project.reset();
    malloc_trim(0);

    const size_t before2 = heapInUse();
    t.restart();
    pugi::xml_document doc;
    if (!doc.load_file(path.toUtf8().constData())) return 1;
    const double parseMs = double(t.nsecsElapsed()) / 1e6;
    const size_t domBytes = heapInUse() - before2;
    const size_t domRss = residentBytes();

    std::printf("project_load: %d lines x %d T240-X4 devices = %d devices\n", lines, perLine, devices);
    std::printf("%-10s %10s %14s %12s %12s %12s\n", "path", "heap MB", "bytes/device", "resident MB", "load ms",
                "us/device");
    std::printf("%-10s %10s %14s %12.1f %12s %12s\n", "process", "-", "-", mb(processRss), "-", "-");
    std::printf("%-10s %10.1f %14zu %12.1f %12.1f %12.1f\n", "TzProject", mb(engineBytes),
                engineBytes / size_t(devices), mb(engineRss), loadMs, loadMs * 1000.0 / devices);
    std::printf("%-10s %10.1f %14zu %12.1f %12.1f %12.1f\n", "pugixml", mb(domBytes), domBytes / size_t(devices),
                mb(domRss), parseMs, parseMs * 1000.0 / devices);
    std::printf("ratio TzProject/pugixml: heap %.1f, resident %.1f, time %.1f\n", double(engineBytes) / double(domBytes),
                double(engineRss) / double(domRss), loadMs / parseMs);
    return 0;
}
