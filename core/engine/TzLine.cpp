/*
 * Holds a line's settings, its list of devices and its project-file element. Devices are owned as
 * unique_ptrs in fDevices. Removing or taking a device first drops the poller's pending answer
 * records for it, so no record is left pointing at a device that has left. LoadFromXML reads the
 * settings and the devices, and keeps the XML of each device element that fails to load. SaveToXML
 * writes those kept elements back at the positions they held.
 */
#include "core/engine/TzLine.h"

#include "core/util/LogSinks.h"
#include "core/util/XmlUtils.h"

#include <algorithm>

TzLine::TzLine(std::unique_ptr<TzFreePort> port)
    : fPort(port ? std::move(port) : std::make_unique<TzFreePort>(0)) {}

TzLine::~TzLine() {
    // Order matters: the poller stops ticking before anything is freed, and the port's answer
    // callback, which captures this, is cleared before the devices its records point to go.
    fPoller.Stop();
    fPort->SetOnAsyncAnswerProc(nullptr);
    fDevices.clear();
    fPort.reset(); // ends the worker
}

void TzLine::SetLineType(int value) {
    fLineType = value;
    WorkMode = value == ltContactID ? wmContactID : wmClassic;
}

QString TzLine::FormatText() const {
    QString f = QStringLiteral("8");
    // fParity indexes "NOE" (0 gives N, 1 gives O, 2 gives E) and fStopBits 0 or 2 gives '1' or
    // '2', so parity 2 with stop bits 0 gives "8E1". The leading 8 is fixed, whatever fByteSize
    // holds.
    if (fParity >= 0 && fParity <= 2) f += QStringLiteral("NOE").at(fParity);
    if (fStopBits == 0)
        f += u'1';
    else if (fStopBits == 2)
        f += u'2';
    return f;
}

int TzLine::EffectiveEthernetTimeout() const {
    return std::clamp(EthernetTimeout, MinEthernetTimeoutMs, MaxEthernetTimeoutMs);
}

TzDevice *TzLine::AddDevice(int addr) {
    // An existing device at that address is returned as it is, so two devices are never created
    // for one address through this call.
    if (TzDevice *d = FindDevice(addr)) return d;
    auto d = std::make_unique<TzDevice>();
    d->ComPort = fComPort;
    d->Line = this;
    d->DevAddr = addr;
    fDevices.push_back(std::move(d));
    return fDevices.back().get();
}

TzDevice *TzLine::FindDevice(int addr) const {
    for (const auto &d : fDevices)
        if (d->DevAddr == addr) return d.get();
    return nullptr;
}

void TzLine::RemoveDevice(int addr) {
    RemoveDevice(FindDevice(addr));
}

void TzLine::RemoveDevice(TzDevice *device) {
    const auto it =
        std::find_if(fDevices.begin(), fDevices.end(), [&](const auto &d) { return d.get() == device; });
    if (it == fDevices.end()) return;
    // The records are dropped before the erase frees the device, so no later result is matched to
    // freed memory.
    ClearAnswerListByDevice(device);
    fDevices.erase(it);
}

void TzLine::MoveDevice(TzDevice *device, int newIndex) {
    const auto it =
        std::find_if(fDevices.begin(), fDevices.end(), [&](const auto &d) { return d.get() == device; });
    if (it == fDevices.end()) return;
    auto owned = std::move(*it);
    fDevices.erase(it);
    // The clamp runs after the erase, so it counts the list without the device. With three
    // devices, moving the first to index 5 clamps to 2, which puts it last; a negative index puts
    // it first.
    newIndex = std::clamp(newIndex, 0, int(fDevices.size()));
    fDevices.insert(fDevices.begin() + newIndex, std::move(owned));
}

std::unique_ptr<TzDevice> TzLine::TakeDevice(TzDevice *device) {
    const auto it =
        std::find_if(fDevices.begin(), fDevices.end(), [&](const auto &d) { return d.get() == device; });
    if (it == fDevices.end()) return nullptr;
    ClearAnswerListByDevice(device);
    std::unique_ptr<TzDevice> owned = std::move(*it);
    fDevices.erase(it);
    // The taken device no longer points at this line; AdoptDevice sets Line and ComPort again on
    // the receiving line.
    owned->Line = nullptr;
    return owned;
}

TzDevice *TzLine::AdoptDevice(std::unique_ptr<TzDevice> device) {
    if (!device) return nullptr;
    device->Line = this;
    device->ComPort = fComPort;
    fDevices.push_back(std::move(device));
    return fDevices.back().get();
}

int TzLine::PauseMs() const {
    if (!HasPause()) return DefaultLinePauseMs;
    bool ok = false;
    // A pause of "abc" gives DefaultLinePauseMs, and a number above MaxLinePauseMs is held to
    // MaxLinePauseMs.
    const int ms = fPauseText.toInt(&ok, 10);
    return ok ? std::clamp(ms, 0, MaxLinePauseMs) : DefaultLinePauseMs;
}

void TzLine::SetPauseMs(int ms) {
    ms = std::clamp(ms, 0, MaxLinePauseMs);
    // This comparison uses the effective value, so setting a line without a pause to
    // DefaultLinePauseMs returns here and the line stays without one.
    if (ms == PauseMs()) return;
    fHasPause = true;
    fPauseText = QString::number(ms);
}

bool TzLine::SaveToXML(pugi::xml_node parent) const {
    if (!parent) return false;
    pugi::xml_node n = parent.append_child("line");
    WriteAttrBool(n, "enabled", Enabled);
    WriteAttr(n, "type", fLineType);
    // Only the attributes of the current transport are written; LoadFromXML chooses the transport
    // by whether "host" is present.
    if (ByEthernet) {
        WriteAttr(n, "host", EthernetAddr);
        WriteAttr(n, "port", EthernetPort);
        WriteAttr(n, "timeout", EthernetTimeout);
    } else {
        WriteAttr(n, "com", fComPort);
        WriteAttr(n, "baudrate", fBaudRate);
        WriteAttr(n, "format", FormatText());
    }
    if (HasPause()) WriteAttr(n, "pause", fPauseText);
    // Kept device elements are written back in among the loaded devices, at the indices recorded
    // while loading.
    SaveWithKept(n, fDevices.size(), fKeptDevices, [&](size_t i) { fDevices[i]->SaveToXML(n); });
    return true;
}

bool TzLine::LoadFromXML(const pugi::xml_node &node, TzLoadIssues *issues) {
    if (!node) return false;
    auto refuse = [&](const char *attribute) {
        if (issues)
            issues->push_back({node.offset_debug(),
                               QStringLiteral("line without a valid \"%1\"").arg(QLatin1String(attribute))});
        return false;
    };
    int type = 0;
    // A missing attribute returns false at once, but the settings read before it stay changed on
    // the line.
    if (!ReadAttrInt(node, "type", type)) return refuse("type");
    SetLineType(type);
    int flag = 0;
    Enabled = ReadAttrInt(node, "enabled", flag) && flag != 0;
    ByEthernet = bool(node.attribute("host"));
    if (ByEthernet) {
        QString host;
        int port = 0, timeout = 0;
        if (!ReadAttrStr(node, "host", host)) return refuse("host");
        if (!ReadAttrInt(node, "port", port)) return refuse("port");
        if (!ReadAttrInt(node, "timeout", timeout)) return refuse("timeout");
        EthernetAddr = host;
        EthernetPort = port;
        // Kept as written, so that a save gives the file back; the port waits within bounds.
        EthernetTimeout = timeout;
        if (EthernetTimeoutHeld())
            qCWarning(lcEngine).noquote()
                << QStringLiteral(
                       "line %1: timeout %2 ms is outside %3..%4 ms; %5 ms is used, the file keeps %2")
                       .arg(ChannelName())
                       .arg(timeout)
                       .arg(MinEthernetTimeoutMs)
                       .arg(MaxEthernetTimeoutMs)
                       .arg(EffectiveEthernetTimeout());
    } else {
        int com = 0, baud = 0;
        QString format;
        if (!ReadAttrInt(node, "com", com)) return refuse("com");
        if (!ReadAttrInt(node, "baudrate", baud)) return refuse("baudrate");
        // The first character of the format is not read and the byte size is always set to 8. An
        // unknown parity letter or stop-bit character leaves the previous value in place.
        if (!ReadAttrStr(node, "format", format) || format.size() != 3) return refuse("format");
        fComPort = com;
        fBaudRate = baud;
        fByteSize = 8;
        const int parity = QStringLiteral("NOE").indexOf(format.at(1));
        if (parity >= 0) fParity = parity;
        if (format.at(2) == u'1')
            fStopBits = 0;
        else if (format.at(2) == u'2')
            fStopBits = 2;
    }
    // fPauseText keeps the attribute exactly as written, even when it is invalid, so a save writes
    // it back unchanged.
    fHasPause = ReadAttrStr(node, "pause", fPauseText);
    if (fHasPause) {
        bool ok = false;
        const int ms = fPauseText.toInt(&ok, 10);
        if (!ok || ms < 0 || ms > MaxLinePauseMs)
            qCWarning(lcEngine).noquote()
                << QStringLiteral(
                       "line %1: pause \"%2\" is not a number of 0..%3 ms; %4 ms is used, the file keeps it")
                       .arg(LineName(), fPauseText)
                       .arg(MaxLinePauseMs)
                       .arg(PauseMs());
    }
    // Only the kept list is cleared, so loaded devices are appended after any already on the line.
    // A failing element is recorded with the number of devices loaded before it: for elements A
    // (loads), B (fails), C (loads), B is kept with index 1.
    fKeptDevices.clear();
    for (const pugi::xml_node &child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        auto d = std::make_unique<TzDevice>();
        d->Line = this;
        d->ComPort = fComPort;
        if (d->LoadFromXML(child, issues))
            fDevices.push_back(std::move(d));
        else
            fKeptDevices.emplace_back(fDevices.size(), NodeXml(child));
    }
    return true;
}
