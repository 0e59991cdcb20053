/*
 * Turns the operator's edits of lines and devices into changes of the open project. Input is
 * checked first, and a refusal comes back as a TzEditResult naming the field at fault. Every
 * accepted change is saved at once through Save, which records the failure reason and reports it
 * to OnSaveFailed. Line additions and edits end in lineSettled, which selects the line, saves, and
 * restarts it when it had been polling. Removals detach each device (DeviceRemoving, selection,
 * binding, pending answers) before the line or device is freed. It also builds the tree texts,
 * tooltips and questions, and matches devices found by the finder against the project's lines.
 */
#include "core/project/TzProjectEditor.h"

#include "core/devices/TzDeviceBinder.h"
#include "core/model/TzDeviceType.h"
#include "core/port/TzPortMap.h"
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
const QString NoProjectText = QStringLiteral("Проект не открыт");
const QString NoLineText = QStringLiteral("Выберите линию в дереве проекта");
const QString BadIpText = QStringLiteral("Неверный IP-адрес: четыре числа от 0 до 255 через точку");
const QString FullText =
    QStringLiteral("В проекте уже %1 линий: больше добавить нельзя").arg(TzProject::MaxLines);

} // namespace

// --- texts and tables ---------------------------------------------------------------------

int TzProjectEditor::LineFormatIndex(const TzLine &line) {
    // A Contact ID line always maps to the last entry of the format table, whatever its parity and
    // stop bits.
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
    // addr is in network byte order, so ntohl(addr) >> 24 is the first octet, and addresses
    // starting with 0 are refused. Each part may hold at most three characters, so "010" passes
    // and "0010" is refused.
    if (!ParseDottedIPv4(t, addr) || (ntohl(addr) >> 24) == 0) return false;
    const QStringList parts = t.split(u'.');
    return std::all_of(parts.begin(), parts.end(), [](const QString &p) { return p.size() <= 3; });
}

std::vector<TzLine *> TzProjectEditor::TreeOrder(const TzProject &project) {
    std::vector<TzLine *> lines;
    for (const auto &l : project.Lines())
        lines.push_back(l.get());
    // Lines with the same COM number keep their order in the project.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TzLine *a, const TzLine *b) { return a->ComPort() < b->ComPort(); });
    return lines;
}

QString TzProjectEditor::TitleText(const TzProject *project) {
    if (!project) return QStringLiteral("Проект");
    return QStringLiteral("%1 - \"%2\"").arg(project->Title, QDir::toNativeSeparators(project->Path));
}

namespace {

// A line as a sentence names it: "COM1", "Ethernet 10.0.0.7:4001".
QString lineName(const TzLine &line) {
    return line.IsEthernet() ? QStringLiteral("Ethernet %1:%2").arg(line.EthernetAddr).arg(line.EthernetPort)
                             : QStringLiteral("COM%1").arg(line.ComPort());
}

} // namespace

QString TzProjectEditor::ComPortText(const QString &comName) {
    int port = 0;
    const QString path = DigitsToInt(comName, port) ? TzPortMap::Instance().PathFor(port) : QString();
    // When the port map has a path for the number, it is shown after the name; otherwise the name
    // alone is returned.
    return path.isEmpty() ? comName : comName + QStringLiteral("  —  ") + path;
}

QString TzProjectEditor::LineToolTip(const TzLine &line) {
    if (line.IsEthernet()) {
        const QString note = EthernetTimeoutNote(line);
        return QStringLiteral("Конвертер %1, порт %2, таймаут %3 мс")
                   .arg(line.EthernetAddr)
                   .arg(line.EthernetPort)
                   .arg(line.EthernetTimeout) +
               (note.isEmpty() ? QString() : QStringLiteral("\n") + note);
    }
    const QString name = QStringLiteral("COM%1").arg(line.ComPort());
    const QString text = ComPortText(name);
    // ComPortText returns the name unchanged only when no path is known, and then the line is
    // marked as not mapped.
    return text == name ? name + QStringLiteral(": устройство не сопоставлено") : text;
}

QString TzProjectEditor::EthernetTimeoutNote(const TzLine &line) {
    // Empty unless the line holds its file timeout. The note then names the stored value, the
    // allowed range and the value polling uses in its place.
    if (!line.EthernetTimeoutHeld()) return {};
    return QStringLiteral("Таймаут %1 мс из файла проекта вне диапазона %2–%3 мс: при опросе "
                          "используется %4 мс, в файле остаётся %1")
        .arg(line.EthernetTimeout)
        .arg(MinEthernetTimeoutMs)
        .arg(MaxEthernetTimeoutMs)
        .arg(line.EffectiveEthernetTimeout());
}

QString TzProjectEditor::RemoveQuestion(const TzLine &line) {
    const int n = int(line.DeviceList().size());
    // With no devices, the question names only the line, without a device count.
    if (n == 0) return QStringLiteral("Удалить линию %1?").arg(lineName(line));
    return QStringLiteral("Удалить линию %1 и %2?")
        .arg(lineName(line), CountText(n, QStringLiteral("устройство"), QStringLiteral("устройства"),
                                       QStringLiteral("устройств")));
}

QString TzProjectEditor::RemoveQuestion(const TzDevice &device) {
    // The device's Line may not be a TzLine; the cast then yields null and the question names no
    // line.
    const auto *line = dynamic_cast<const TzLine *>(device.Line);
    const QString what = QStringLiteral("Удалить устройство «%1»").arg(DeviceNodeText(device));
    return line ? what + QStringLiteral(" с линии %1?").arg(lineName(*line)) : what + u'?';
}

// --- selection ----------------------------------------------------------------------------

void TzProjectEditor::SetProject(TzProject *project) {
    fProject = project;
    // A project change drops the selection and the start errors of the previous project.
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
    // Selecting a device also selects its line, or clears the line when the device has none that
    // is a TzLine.
    CurrentLine = device ? dynamic_cast<TzLine *>(device->Line) : nullptr;
}

// --- saving -------------------------------------------------------------------------------

bool TzProjectEditor::Save() {
    if (!fProject) return false;
    // Counts every attempt, including failed ones.
    ++fSaveCount;
    if (fProject->SaveToXML()) {
        fSaveError.clear();
        return true;
    }
    fSaveError = fProject->LastError();
    // fSaveError keeps the reason until the next successful save; the callback is called only on
    // failure.
    if (OnSaveFailed) OnSaveFailed(fSaveError);
    return false;
}

// --- lines --------------------------------------------------------------------------------

void TzProjectEditor::applyFormat(TzLine &line, int formatIndex) {
    // The index is clamped: -1 gives the first format, and anything past the end gives the last
    // one, which LineFormatIndex uses for Contact ID. The byte size is always 8.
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
    // A restart happens only when the line was running, the project is polling and the line is
    // enabled; a failed start is added to fStartErrors with the line's tree text.
    if (!wasRunning || !IsWorking() || !line->Enabled) return;
    if (!line->LineStart())
        fStartErrors << LineNodeText(*line) + QStringLiteral(": ") + line->FreePort()->OpenErrorText();
}

TzEditResult TzProjectEditor::readComPort(const QString &portName, const TzLine *self, int &port) const {
    // Numbers below 1 are refused; self is skipped so that a line being edited may keep its own
    // COM number.
    if (!DigitsToInt(portName, port) || port < 1)
        return refuse(TzEditField::PortList, QStringLiteral("Выберите COM-порт"));
    for (const auto &l : fProject->Lines())
        if (l.get() != self && !l->IsEthernet() && l->ComPort() == port)
            return refuse(TzEditField::PortList, QStringLiteral("COM%1 уже используется линией").arg(port));
    return {};
}

TzEditResult TzProjectEditor::AddComLine(const TzComLineInput &in) {
    if (!fProject) return refuse(TzEditField::NoLine, NoProjectText);
    int port = 0;
    // Input is checked before the line limit, so bad input is reported even when the project is
    // full.
    if (TzEditResult r = readComPort(in.PortName, nullptr, port); r.Refused != TzEditField::None) return r;
    if (full()) return refuse(TzEditField::PortList, FullText);
    auto owned = std::make_unique<TzLine>();
    TzLine *line = owned.get();
    line->SetComPort(port);
    bool ok = false;
    const int baud = in.BaudRate.trimmed().toInt(&ok);
    // A baud rate that does not parse leaves the new line's default.
    if (ok) line->SetBaudRate(baud);
    line->Enabled = true;
    applyFormat(*line, in.FormatIndex);
    line->SetPauseMs(in.PauseMs);
    fProject->AddLine(std::move(owned));
    // wasRunning is passed as true, so a new line starts at once when the project is polling.
    return lineSettled(line, true);
}

TzEditResult TzProjectEditor::readEthernet(const TzEthLineInput &in, int &port, int &timeout,
                                           const TzLine *stored) {
    if (!ReadIntInRange(in.Port, port, MinEthPort, MaxEthPort))
        return refuse(TzEditField::EthPort,
                      QStringLiteral("Порт: число от %1 до %2").arg(MinEthPort).arg(MaxEthPort));
    // A stored value out of range that the operator left as it is stays as it is.
    if (stored && stored->IsEthernet() && in.Timeout.trimmed() == QString::number(stored->EthernetTimeout)) {
        timeout = stored->EthernetTimeout;
        return {};
    }
    if (!ReadIntInRange(in.Timeout, timeout, MinEthernetTimeoutMs, MaxEthernetTimeoutMs))
        return refuse(TzEditField::EthTimeout, QStringLiteral("Таймаут: число от %1 до %2 мс")
                                                   .arg(MinEthernetTimeoutMs)
                                                   .arg(MaxEthernetTimeoutMs));
    return {};
}

TzEditResult TzProjectEditor::AddEthernetLine(const TzEthLineInput &in) {
    if (!fProject) return refuse(TzEditField::NoLine, NoProjectText);
    if (!IsValidIPv4(in.Address)) return refuse(TzEditField::IpAddress, BadIpText);
    // With port -1 any Ethernet line at this address matches, so an existing one is selected
    // instead, whatever port was entered, and nothing is saved.
    if (TzLine *existing = fProject->FindLine(in.Address.trimmed(), -1); existing && existing->IsEthernet()) {
        Select(existing);
        TzEditResult r;
        r.Line = existing;
        r.SelectedExisting = true;
        return r;
    }
    const QString addr = in.Address.trimmed();
    int port = 0, timeout = 0;
    if (TzEditResult r = readEthernet(in, port, timeout); r.Refused != TzEditField::None) return r;
    // The line limit is checked only after the input has passed.
    if (full()) return refuse(TzEditField::IpAddress, FullText);

    auto owned = std::make_unique<TzLine>();
    TzLine *line = owned.get();
    line->ByEthernet = true;
    line->EthernetAddr = addr;
    line->EthernetPort = port;
    line->EthernetTimeout = timeout;
    line->Enabled = true;
    applyFormat(*line, in.FormatIndex);
    line->SetPauseMs(in.PauseMs);
    fProject->AddLine(std::move(owned));
    return lineSettled(line, true);
}

TzEditResult TzProjectEditor::EditComLine(TzLine *line, const TzComLineInput &in) {
    if (!fProject || !line) return refuse(TzEditField::NoLine, NoLineText);
    int port = 0;
    if (TzEditResult r = readComPort(in.PortName, line, port); r.Refused != TzEditField::None) return r;
    // Connected is read before the stop, so the line is started again only when it had been
    // running.
    const bool wasRunning = line->Connected;
    if (wasRunning) line->LineStop();
    line->ByEthernet = false;
    line->SetComPort(port);
    // Each device's ComPort follows its line's new number.
    for (const auto &d : line->DeviceList())
        d->ComPort = port;
    bool ok = false;
    const int baud = in.BaudRate.trimmed().toInt(&ok);
    if (ok) line->SetBaudRate(baud);
    applyFormat(*line, in.FormatIndex);
    line->SetPauseMs(in.PauseMs);
    // OnChange is called once all settings are applied, before the save and the restart.
    if (line->OnChange) line->OnChange(line);
    return lineSettled(line, wasRunning);
}

TzEditResult TzProjectEditor::EditEthernetLine(TzLine *line, const TzEthLineInput &in) {
    if (!fProject || !line) return refuse(TzEditField::NoLine, NoLineText);
    if (!IsValidIPv4(in.Address)) return refuse(TzEditField::IpAddress, BadIpText);
    const QString addr = in.Address.trimmed();
    // An address is refused only when it changes to one another Ethernet line already has; a line
    // that keeps its own address passes, even when another line shares it.
    for (const auto &l : fProject->Lines())
        if (l.get() != line && l->IsEthernet() && l->EthernetAddr == addr && line->EthernetAddr != addr)
            return refuse(TzEditField::IpAddress, QStringLiteral("%1 уже используется линией").arg(addr));
    int port = 0, timeout = 0;
    if (TzEditResult r = readEthernet(in, port, timeout, line); r.Refused != TzEditField::None) return r;
    const bool wasRunning = line->Connected;
    if (wasRunning) line->LineStop();
    line->ByEthernet = true;
    line->EthernetAddr = addr;
    line->EthernetPort = port;
    line->EthernetTimeout = timeout;
    line->SetPauseMs(in.PauseMs);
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
    // The device pointers are collected before detaching, and the devices themselves stay on the
    // line until it is freed.
    for (const auto &d : line->DeviceList())
        devices.push_back(d.get());
    for (TzDevice *d : devices)
        detachDevice(d);
    // Emitted after every device has been detached, while the line is still whole; its selection
    // and OnChange are cleared before it is stopped and freed.
    emit fProject->LineRemoving(line);
    if (CurrentLine == line) CurrentLine = nullptr;
    line->OnChange = nullptr;
    line->LineStop();
    // The line is freed here, so nothing may use the pointer after this call; the save comes last.
    fProject->RemoveLine(line);
    Save();
}

void TzProjectEditor::SetLineEnabled(TzLine *line, bool enabled) {
    if (!line) return;
    line->Enabled = enabled;
    // While the project is not polling, only the Enabled flag changes; a line starts or stops only
    // while it polls.
    if (IsWorking()) {
        if (enabled && !line->Connected) {
            if (!line->LineStart())
                fStartErrors << LineNodeText(*line) + QStringLiteral(": ") +
                                    line->FreePort()->OpenErrorText();
        } else if (!enabled && line->Connected) {
            line->LineStop();
        }
    }
    // Nothing is saved while a project is loading.
    if (!Loading) Save();
}

// --- devices ------------------------------------------------------------------------------

TzEditResult TzProjectEditor::AddDevice(TzLine *line, const QString &addrText, int typeIndex) {
    if (!fProject || !line) return refuse(TzEditField::NoLine, NoLineText);
    int addr = 0;
    // Addresses 1 to 247 are accepted; a taken address is refused with the name of the device that
    // holds it.
    if (!ReadIntInRange(addrText, addr, MinAddr, MaxAddr))
        return refuse(TzEditField::DevAddr, TzDevAddrChange::RangeRefusal());
    if (const TzDevice *taken = line->FindDevice(addr))
        return refuse(TzEditField::DevAddr, TzDevAddrChange::TakenRefusal(addr, taken->DevName));
    if (typeIndex < 0 || typeIndex >= int(DeviceTypes().size()))
        return refuse(TzEditField::DevType, QStringLiteral("Выберите тип устройства"));
    const TzDeviceType &type = DeviceTypes()[size_t(typeIndex)];

    // The device joins the line before its template is loaded; on failure it is removed again and
    // the project is saved.
    TzDevice *d = line->AddDevice(addr);
    d->DevName = type.DevName;
    d->DevVerPO = type.DevVerPO;
    d->DevGUID = type.GUID;
    // The resource is tried first, then the file; a type with neither fails.
    bool loaded = !type.ResName.isEmpty()    ? d->LoadFromRes(type.ResName)
                  : !type.Filename.isEmpty() ? d->LoadFromFile(type.Filename)
                                             : false;
    if (loaded) {
        // Set again after the load, so the device ends with the chosen type's GUID whatever the
        // template held.
        d->DevGUID = type.GUID;
        loaded = TzDeviceBinder::Bind(d);
    }
    if (!loaded) {
        line->RemoveDevice(d);
        Save();
        return refuse(TzEditField::Template,
                      QStringLiteral("Не удалось загрузить шаблон устройства %1").arg(type.DevName));
    }
    d->SetEnabled(true);
    Select(d);
    Save();
    TzEditResult r;
    r.Line = line;
    r.Device = d;
    return r;
}

void TzProjectEditor::detachDevice(TzDevice *device) {
    // The signal goes first, while the device is whole; then its selection, binding and OnChange
    // are cleared, along with the answers its line still holds for it.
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
    // A move is refused from a line that is not a TzLine, onto the same line, or onto a line that
    // already has a device at this address.
    if (!from || from == target || target->FindDevice(device->DevAddr)) return false;
    std::unique_ptr<TzDevice> owned = from->TakeDevice(device);
    if (!owned) return false;
    target->AdoptDevice(std::move(owned));
    // When the moved device is selected, the selected line follows it to the target.
    if (CurrentDevice == device) CurrentLine = target;
    // Saved at once: nothing saves at exit, so a move kept for "the next save" was lost.
    Save();
    return true;
}

bool TzProjectEditor::ChangeDevAddr(TzDevice *device, int newAddr) {
    // Nothing is saved when Apply refuses the new address.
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
    // StartProjectLines reports each line; only the lines that did not start are listed, each with
    // its tree text and reason.
    for (const TzLineStart &s : StartProjectLines(*fProject))
        if (!s.Started) fStartErrors << LineNodeText(*s.Line) + QStringLiteral(": ") + s.Why;
    return fStartErrors;
}

void TzProjectEditor::StopPolling() {
    if (fProject) StopProjectLines(*fProject);
}

// --- link health while polling ------------------------------------------------------------

bool TzProjectEditor::IsDeviceFailing(const TzDevice &device) {
    // A disabled device never counts as failing, even when its link is lost.
    return device.Enabled() && device.Link.IsLost();
}

bool TzProjectEditor::IsLineFailing(const TzLine &line) const {
    if (!IsWorking() || !line.Enabled) return false;
    // A line can fail only while the project polls and the line is enabled: it is then failing
    // when it is not connected, or when it has lost every device.
    return !line.Connected || line.AllDevicesLost();
}

int TzProjectEditor::FailingDeviceCount() const {
    int n = 0;
    if (fProject)
        for (const auto &l : fProject->Lines())
            for (const auto &d : l->DeviceList())
                n += IsDeviceFailing(*d);
    return n;
}

// --- found devices ------------------------------------------------------------------------

TzLine *TzProjectEditor::FindLineForFound(const TzFindDevice &found) const {
    if (!fProject) return nullptr;
    // The strict lookups are used, so a serial result never lands on an Ethernet line, or the
    // other way round.
    return found.PortType == pitEthernet ? fProject->FindEthernetLine(found.Host_Addr, found.Host_Port)
                                         : fProject->FindSerialLine(found.ComPort);
}

bool TzProjectEditor::LineMatchesFound(const TzLine &line, const TzFindDevice &found) {
    // An Ethernet line matches by address alone, since FindEthernetLine has already matched the
    // port; a serial line must match baud rate, parity and stop bits.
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
    // No line gives AddLine. A line with other settings gives Mismatch, with Line set. A device
    // already at the address gives ExistingDevice, with Device set. Otherwise the plan is
    // AddDevice.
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
    // The format index comes from parity and stop bits only; the input's other fields keep their
    // defaults.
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
