#include "core/project/TzProjectEditor.h"

#include "core/devices/TzDeviceBinder.h"
#include "core/model/TzDeviceType.h"
#include "core/port/TzSerialPort.h"
#include "core/project/TzSession.h"
#include "core/tools/TzDevAddrChange.h"
#include "core/util/Ipv4Address.h"
#include "core/util/NumberText.h"

#include <QDir>

#include <arpa/inet.h>

#include <algorithm>

namespace {

constexpr int MinAddr = 1, MaxAddr = 247;
constexpr int MinEthPort = 1, MaxEthPort = 65535;

} // namespace

// --- texts and tables ---------------------------------------------------------------------

int TzProjectEditor::LineFormatIndex(const TzLine &line) {
    if (line.WorkMode == wmContactID) return int(LineFormats().size()) - 1;
    return FormatIndexOf(line.Parity(), line.StopBits());
}

QString TzProjectEditor::LineNodeText(const TzLine &line) {
    if (line.IsEthernet())
        return QStringLiteral("Ethernet: %1  Порт: %2").arg(line.EthernetAddr).arg(line.EthernetPort);
    const QString format = line.WorkMode == wmContactID ? QStringLiteral("Contact ID")
                                                        : QStringLiteral("MODBUS RTU ") + line.FormatText();
    return QStringLiteral("COM%1, %2, %3").arg(line.ComPort()).arg(line.BaudRate()).arg(format);
}

QString TzProjectEditor::DeviceNodeText(const TzDevice &device) {
    return QStringLiteral("Адрес %1, %2").arg(device.DevAddr).arg(device.DevName);
}

bool TzProjectEditor::IsValidIPv4(const QString &text) {
    const QString t = text.trimmed();
    uint32_t addr = 0;
    if (!ParseDottedIPv4(t, addr) || (ntohl(addr) >> 24) == 0) return false;
    const QStringList parts = t.split(u'.');
    return std::all_of(parts.begin(), parts.end(), [](const QString &p) { return p.size() <= 3; });
}

std::vector<TzLine *> TzProjectEditor::TreeOrder(const TzProject &project) {
    std::vector<TzLine *> lines;
    for (const auto &l : project.Lines())
        lines.push_back(l.get());
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TzLine *a, const TzLine *b) { return a->ComPort() < b->ComPort(); });
    return lines;
}

QString TzProjectEditor::TitleText(const TzProject *project) {
    if (!project) return QStringLiteral("Проект");
    return QStringLiteral("%1 - \"%2\"").arg(project->Title, QDir::toNativeSeparators(project->Path));
}

// --- selection ----------------------------------------------------------------------------

void TzProjectEditor::SetProject(TzProject *project) {
    fProject = project;
    CurrentLine = nullptr;
    CurrentDevice = nullptr;
    fStartErrors.clear();
}

void TzProjectEditor::Select(TzLine *line) {
    CurrentLine = line;
    CurrentDevice = nullptr;
}

void TzProjectEditor::Select(TzDevice *device) {
    CurrentDevice = device;
    CurrentLine = device ? dynamic_cast<TzLine *>(device->Line) : nullptr;
}

// --- saving -------------------------------------------------------------------------------

bool TzProjectEditor::Save() {
    if (!fProject) return false;
    ++fSaveCount;
    if (fProject->SaveToXML()) {
        fSaveError.clear();
        return true;
    }
    fSaveError = fProject->LastError();
    if (OnSaveFailed) OnSaveFailed(fSaveError);
    return false;
}

// --- lines --------------------------------------------------------------------------------

void TzProjectEditor::applyFormat(TzLine &line, int formatIndex) {
    const TzLineFormat &f = LineFormats()[std::clamp(formatIndex, 0, int(LineFormats().size()) - 1)];
    line.SetByteSize(8);
    line.SetParity(f.Parity);
    line.SetStopBits(f.StopBits);
    line.SetLineType(f.LineType); // selects the work mode too
}

// The end of every line addition or edit: the line is selected, the project saved, and
// the line (re)started when the project polls.
TzEditResult TzProjectEditor::lineSettled(TzLine *line, bool wasRunning) {
    Select(line);
    Save();
    restartIfRunning(line, wasRunning);
    TzEditResult r;
    r.Line = line;
    return r;
}

void TzProjectEditor::restartIfRunning(TzLine *line, bool wasRunning) {
    if (!wasRunning || !IsWorking() || !line->Enabled) return;
    if (!line->LineStart())
        fStartErrors << LineNodeText(*line) + QStringLiteral(": ") + line->FreePort()->OpenErrorText();
}

TzEditResult TzProjectEditor::AddComLine(const TzComLineInput &in) {
    if (!fProject) return refuse(TzEditField::NoLine);
    int port = 0;
    if (!DigitsToInt(in.PortName, port) || port < 1 || fProject->FindLine(port))
        return refuse(TzEditField::PortList);
    auto owned = std::make_unique<TzLine>();
    TzLine *line = owned.get();
    line->SetComPort(port);
    bool ok = false;
    const int baud = in.BaudRate.trimmed().toInt(&ok);
    if (ok) line->SetBaudRate(baud);
    line->Enabled = true;
    applyFormat(*line, in.FormatIndex);
    fProject->AddLine(std::move(owned));
    return lineSettled(line, true);
}

bool TzProjectEditor::readEthernet(const TzEthLineInput &in, QString &addr, int &port, int &timeout,
                                   TzEditField &refused) const {
    if (!IsValidIPv4(in.Address)) {
        refused = TzEditField::IpAddress;
        return false;
    }
    addr = in.Address.trimmed();
    if (!ReadIntClamped(in.Port, port, MinEthPort, MaxEthPort)) {
        refused = TzEditField::EthPort;
        return false;
    }
    if (!ReadIntClamped(in.Timeout, timeout, MinEthernetTimeoutMs, MaxEthernetTimeoutMs)) {
        refused = TzEditField::EthTimeout;
        return false;
    }
    return true;
}

TzEditResult TzProjectEditor::AddEthernetLine(const TzEthLineInput &in) {
    if (!fProject) return refuse(TzEditField::NoLine);
    if (!IsValidIPv4(in.Address)) return refuse(TzEditField::IpAddress);
    if (TzLine *existing = fProject->FindLine(in.Address.trimmed(), -1); existing && existing->IsEthernet()) {
        Select(existing);
        TzEditResult r;
        r.Line = existing;
        r.SelectedExisting = true;
        return r;
    }
    QString addr;
    int port = 0, timeout = 0;
    TzEditField refused = TzEditField::None;
    if (!readEthernet(in, addr, port, timeout, refused)) return refuse(refused);

    auto owned = std::make_unique<TzLine>();
    TzLine *line = owned.get();
    line->ByEthernet = true;
    line->EthernetAddr = addr;
    line->EthernetPort = port;
    line->EthernetTimeout = timeout;
    line->Enabled = true;
    applyFormat(*line, in.FormatIndex);
    fProject->AddLine(std::move(owned));
    return lineSettled(line, true);
}

TzEditResult TzProjectEditor::EditComLine(TzLine *line, const TzComLineInput &in) {
    if (!fProject || !line) return refuse(TzEditField::NoLine);
    int port = 0;
    if (!DigitsToInt(in.PortName, port) || port < 1) return refuse(TzEditField::PortList);
    for (const auto &l : fProject->Lines())
        if (l.get() != line && !l->IsEthernet() && l->ComPort() == port) return refuse(TzEditField::PortList);
    const bool wasRunning = line->Connected;
    if (wasRunning) line->LineStop();
    line->ByEthernet = false;
    line->SetComPort(port);
    for (const auto &d : line->DeviceList())
        d->ComPort = port;
    bool ok = false;
    const int baud = in.BaudRate.trimmed().toInt(&ok);
    if (ok) line->SetBaudRate(baud);
    applyFormat(*line, in.FormatIndex);
    if (line->OnChange) line->OnChange(line);
    return lineSettled(line, wasRunning);
}

TzEditResult TzProjectEditor::EditEthernetLine(TzLine *line, const TzEthLineInput &in) {
    if (!fProject || !line) return refuse(TzEditField::NoLine);
    if (!IsValidIPv4(in.Address)) return refuse(TzEditField::IpAddress);
    const QString wanted = in.Address.trimmed();
    for (const auto &l : fProject->Lines())
        if (l.get() != line && l->IsEthernet() && l->EthernetAddr == wanted && line->EthernetAddr != wanted)
            return refuse(TzEditField::IpAddress);
    QString addr;
    int port = 0, timeout = 0;
    TzEditField refused = TzEditField::None;
    if (!readEthernet(in, addr, port, timeout, refused)) return refuse(refused);
    const bool wasRunning = line->Connected;
    if (wasRunning) line->LineStop();
    line->ByEthernet = true;
    line->EthernetAddr = addr;
    line->EthernetPort = port;
    line->EthernetTimeout = timeout;
    line->SetComPort(0); // so that the COM number is free for a serial line
    for (const auto &d : line->DeviceList())
        d->ComPort = 0;
    if (line->OnChange) line->OnChange(line);
    return lineSettled(line, wasRunning);
}

void TzProjectEditor::RemoveLine(TzLine *line) {
    if (!fProject || !line) return;
    // Everything that points at the line's devices lets go before they are freed.
    std::vector<TzDevice *> devices;
    for (const auto &d : line->DeviceList())
        devices.push_back(d.get());
    for (TzDevice *d : devices)
        detachDevice(d);
    emit fProject->LineRemoving(line);
    if (CurrentLine == line) CurrentLine = nullptr;
    line->OnChange = nullptr;
    line->LineStop();
    fProject->RemoveLine(line);
    Save();
}

void TzProjectEditor::SetLineEnabled(TzLine *line, bool enabled) {
    if (!line) return;
    line->Enabled = enabled;
    if (IsWorking()) {
        if (enabled && !line->Connected) {
            if (!line->LineStart())
                fStartErrors << LineNodeText(*line) + QStringLiteral(": ") +
                                    line->FreePort()->OpenErrorText();
        } else if (!enabled && line->Connected) {
            line->LineStop();
        }
    }
    if (!Loading) Save();
}

// --- devices ------------------------------------------------------------------------------

TzEditResult TzProjectEditor::AddDevice(TzLine *line, const QString &addrText, int typeIndex) {
    if (!fProject || !line) return refuse(TzEditField::NoLine);
    int addr = 0;
    if (!ReadIntClamped(addrText, addr, MinAddr, MaxAddr) || line->FindDevice(addr))
        return refuse(TzEditField::DevAddr);
    if (typeIndex < 0 || typeIndex >= int(DeviceTypes().size())) return refuse(TzEditField::DevType);
    const TzDeviceType &type = DeviceTypes()[size_t(typeIndex)];

    TzDevice *d = line->AddDevice(addr);
    d->DevName = type.DevName;
    d->DevVerPO = type.DevVerPO;
    d->DevGUID = type.GUID;
    bool loaded = !type.ResName.isEmpty()    ? d->LoadFromRes(type.ResName)
                  : !type.Filename.isEmpty() ? d->LoadFromFile(type.Filename)
                                             : false;
    if (loaded) {
        d->DevGUID = type.GUID;
        loaded = TzDeviceBinder::Bind(d);
    }
    if (!loaded) {
        line->RemoveDevice(d);
        Save();
        return refuse(TzEditField::Template);
    }
    d->SetEnabled(true);
    line->SortDevicesByAddress();
    Select(d);
    Save();
    TzEditResult r;
    r.Line = line;
    r.Device = d;
    return r;
}

void TzProjectEditor::detachDevice(TzDevice *device) {
    emit fProject->DeviceRemoving(device);
    if (CurrentDevice == device) CurrentDevice = nullptr;
    TzDeviceBinder::Unbind(device);
    device->OnChange = nullptr;
    if (device->Line) device->Line->ClearAnswerListByDevice(device);
}

void TzProjectEditor::RemoveDevice(TzDevice *device) {
    if (!fProject || !device) return;
    auto *line = dynamic_cast<TzLine *>(device->Line);
    if (!line) return;
    detachDevice(device);
    line->RemoveDevice(device);
    Save();
}

bool TzProjectEditor::MoveDevice(TzDevice *device, TzLine *target) {
    if (!fProject || !device || !target) return false;
    auto *from = dynamic_cast<TzLine *>(device->Line);
    if (!from || from == target || target->FindDevice(device->DevAddr)) return false;
    std::unique_ptr<TzDevice> owned = from->TakeDevice(device);
    if (!owned) return false;
    target->AdoptDevice(std::move(owned));
    target->SortDevicesByAddress();
    if (CurrentDevice == device) CurrentLine = target;
    // Saved at once: nothing saves at exit, so a move kept for "the next save" was lost.
    Save();
    return true;
}

bool TzProjectEditor::ChangeDevAddr(TzDevice *device, int newAddr) {
    if (!device || !TzDevAddrChange::Apply(*device, newAddr)) return false;
    Save();
    return true;
}

void TzProjectEditor::SetDeviceEnabled(TzDevice *device, bool enabled) {
    if (!device) return;
    device->SetEnabled(enabled);
    if (!Loading) Save();
}

// --- polling ------------------------------------------------------------------------------

QStringList TzProjectEditor::StartPolling() {
    fStartErrors.clear();
    if (!fProject) return {};
    for (const TzLineStart &s : StartProjectLines(*fProject))
        if (!s.Started) fStartErrors << LineNodeText(*s.Line) + QStringLiteral(": ") + s.Why;
    return fStartErrors;
}

void TzProjectEditor::StopPolling() {
    if (fProject) StopProjectLines(*fProject);
}

// --- found devices ------------------------------------------------------------------------

TzLine *TzProjectEditor::FindLineForFound(const TzFindDevice &found) const {
    if (!fProject) return nullptr;
    return found.PortType == pitEthernet ? fProject->FindEthernetLine(found.Host_Addr, found.Host_Port)
                                         : fProject->FindSerialLine(found.ComPort);
}

bool TzProjectEditor::LineMatchesFound(const TzLine &line, const TzFindDevice &found) {
    if (found.PortType == pitEthernet) return line.IsEthernet() && line.EthernetAddr == found.Host_Addr;
    return !line.IsEthernet() && line.BaudRate() == found.BaudRate && line.Parity() == found.Parity &&
           line.StopBits() == found.StopBits;
}

TzDevice *TzProjectEditor::FindFoundDevice(const TzFindDevice &found) const {
    TzLine *line = FindLineForFound(found);
    if (!line || !LineMatchesFound(*line, found)) return nullptr;
    return line->FindDevice(found.Addr);
}

TzFoundPlan TzProjectEditor::PlanFoundAdd(const TzFindDevice &found) const {
    TzFoundPlan plan;
    plan.Line = FindLineForFound(found);
    if (!plan.Line) {
        plan.What = TzFoundPlan::AddLine;
    } else if (!LineMatchesFound(*plan.Line, found)) {
        plan.What = TzFoundPlan::Mismatch;
    } else if ((plan.Device = plan.Line->FindDevice(found.Addr))) {
        plan.What = TzFoundPlan::ExistingDevice;
    } else {
        plan.What = TzFoundPlan::AddDevice;
    }
    return plan;
}

TzComLineInput TzProjectEditor::ComInputForFound(const TzFindDevice &found) {
    TzComLineInput in;
    in.PortName = QStringLiteral("COM%1").arg(found.ComPort);
    in.BaudRate = QString::number(found.BaudRate);
    in.FormatIndex = FormatIndexOf(found.Parity, found.StopBits);
    return in;
}

TzEthLineInput TzProjectEditor::EthInputForFound(const TzFindDevice &found) {
    TzEthLineInput in;
    in.Address = found.Host_Addr;
    in.Port = QString::number(found.Host_Port);
    in.FormatIndex = FormatIndexOf(found.Parity, found.StopBits);
    return in;
}
