#include "core/devices/t340rz/TzT340Rz0010Controller.h"

#include "core/model/TzDevice.h"
#include "core/util/XmlUtils.h"

#include <QLocale>

#include <cmath>

namespace {
constexpr TzT340RzController::TagShape HoldingShape{3, 2, 2, 2, 3, 6};
constexpr qint64 DayMs = 24LL * 3600 * 1000;
constexpr int TypeCode0010 = 73;

} // namespace

TzT340Rz0010Controller::TzT340Rz0010Controller()
    : TzT340RzController(QStringLiteral("TfrT340_RZ_0010"), TypeCode0010) {}

TzT340_RZ_0010_AltObject *TzT340Rz0010Controller::State(TzDevice *device) const {
    return device ? dynamic_cast<TzT340_RZ_0010_AltObject *>(device->AltObject.get()) : nullptr;
}

std::unique_ptr<TzT340RzState> TzT340Rz0010Controller::createState() const {
    return std::make_unique<TzT340_RZ_0010_AltObject>();
}

void TzT340Rz0010Controller::resetOwn(TzT340RzState &state) const {
    // The output and PWM readiness stay as they were until the next reads arrive.
    auto &s = static_cast<TzT340_RZ_0010_AltObject &>(state);
    s.CurrShimIndx = 1;
    s.Shim_1_16_Ready = s.Shim_17_20_Ready = false;
    s.Dout_Status_1_16_Ready = s.Dout_Status_17_20_Ready = false;
    s.Power = 0;
    s.PowerStr = QStringLiteral("...");
    s.PowerReady = false;
}

void TzT340Rz0010Controller::bindOwn(TzDevice *device) {
    for (int n = 1; n <= Outputs; ++n) {
        const int b = OutBase(n);
        TzTag *relay = takeTag(device, b, QStringLiteral("Реле #%1").arg(n), CoilShape);
        relay->CanSave = true;
        takeTag(device, b + 3, QStringLiteral("DOUT Shim Scale #%1").arg(n), HoldingShape);
        takeTag(device, b + 4, QStringLiteral("DOUT Shim Period #%1").arg(n), HoldingShape);
        takeTag(device, b + 5, QStringLiteral("DOUT Shim Koef #%1").arg(n), HoldingShape);
        takeTag(device, b + 8, QStringLiteral("DOUT State Safe #%1").arg(n), CoilShape)->CanSave = false;
        for (int off : {0, 3, 4, 5, 8}) {
            TzTag *t = device->GetTagByID(b + off);
            t->ReadPriority = 1;
            t->WritePriority = 1;
        }
    }
    device->DO_Count = Outputs;
    device->DI_Count = device->AI_Count = device->AO_Count = 0;
    device->DOs = QList<TzInOutValue>(Outputs);
    device->DIs.clear();
    device->AIs.clear();
    device->AOs.clear();
    device->OnExtendedSave = [this](TzDevice *d, pugi::xml_node n) { SaveToXMLHook(d, n); };
    device->OnExtendedLoad = [this](TzDevice *d, pugi::xml_node n) { return LoadFromXMLHook(d, n); };
}

QList<int> TzT340Rz0010Controller::statusReads() const {
    return {SupplyID, PowerStatusID, StateHighID, StateLowID};
}

QList<int> TzT340Rz0010Controller::firstReads() const {
    return {Shim1ID, Shim2ID, SafeHighID, SafeLowID};
}

bool TzT340Rz0010Controller::parse(TzTag *tag, TzT340RzState &state) {
    auto &s = static_cast<TzT340_RZ_0010_AltObject &>(state);
    switch (tag->ID) {
    case SupplyID:
        s.Power = tag->Value() / 1000.0f;
        s.PowerStr = QLocale().toString(double(s.Power), 'f', 2);
        s.PowerReady = true;
        return true;
    case SafeHighID:
    case SafeLowID:
    case StateHighID:
    case StateLowID:
        parseStates(tag, s);
        return true;
    case Shim1ID:
    case Shim2ID:
        parseShim(tag, s);
        return true;
    default:
        return false;
    }
}

void TzT340Rz0010Controller::parseStates(TzTag *tag, TzT340_RZ_0010_AltObject &s) {
    const bool low = tag->ID == SafeLowID || tag->ID == StateLowID;
    const bool safe = tag->ID == SafeLowID || tag->ID == SafeHighID;
    const int first = low ? 1 : 17, last = low ? 16 : 20;
    const int bits = int(std::trunc(tag->Value()));
    TzDevice *device = tag->Device;
    for (int n = first; n <= last; ++n) {
        const bool on = (bits >> (n - first)) & 1;
        TzDiscretOutParams0010 &o = s.DOUTs[size_t(n - 1)];
        TzDiscretOutStatus &field = safe ? o.StatusSafe : o.Status;
        if (field != dosShim) field = on ? dosON : dosOFF;
        if (safe) {
            o.ShimSafe = on ? 1 : 0;
        } else {
            TzInOutValue &v = device->DOs[n - 1];
            v.Value = on ? 1 : 0;
            v.IsNull = false;
        }
    }
    if (tag->ID == StateLowID) s.Dout_Status_1_16_Ready = true;
    if (tag->ID == StateHighID) s.Dout_Status_17_20_Ready = true;
    s.PanDoutsReady = s.Dout_Status_1_16_Ready && s.Dout_Status_17_20_Ready;
    if (safe) emit SettingsRead(device);
}

void TzT340Rz0010Controller::parseShim(TzTag *tag, TzT340_RZ_0010_AltObject &s) {
    const QByteArray &data = tag->Data;
    if (data.size() < 60) return;
    const int first = tag->ID == Shim1ID ? 1 : 11;
    for (int k = 0; k < 10; ++k) {
        TzDiscretOutParams0010 &o = s.DOUTs[size_t(first - 1 + k)];
        o.ShimScale = BlockWord(data, 3 * k);
        o.ShimPeriod = BlockWord(data, 3 * k + 1);
        o.ShimKoef = BlockWord(data, 3 * k + 2);
    }
    (tag->ID == Shim1ID ? s.Shim_17_20_Ready : s.Shim_1_16_Ready) = true;
    s.PanShimReady = s.Shim_1_16_Ready && s.Shim_17_20_Ready;
    if (s.PanShimReady) emit SettingsRead(tag->Device);
}

// --- command server ----------------------------------------------------------------------

QStringList TzT340Rz0010Controller::GetParamArray(TzDevice *aDevice, const QString &aParam) {
    const TzT340_RZ_0010_AltObject *s = State(aDevice);
    if (!s) return {};
    QStringList out;
    if (aParam == u"get_dout") {
        for (const TzDiscretOutParams0010 &o : s->DOUTs)
            out << OutStatusText(o.Status);
    } else if (aParam == u"get_power") {
        out << QLocale().toString(double(s->Power), 'f', 2);
    }
    return out;
}

// --- operator actions --------------------------------------------------------------------

bool TzT340Rz0010Controller::ToggleOutput(TzDevice *device, int n) {
    TzT340_RZ_0010_AltObject *s = State(device);
    if (!s || n < 1 || n > Outputs) return false;
    TzDiscretOutParams0010 &o = s->DOUTs[size_t(n - 1)];
    if (o.Status == dosWait) return false;
    if (!write(device, OutBase(n), o.Status == dosOFF ? 1 : 0)) return false;
    o.Status = dosWait;
    emit StateChanged(device);
    return true;
}

bool TzT340Rz0010Controller::ApplyShim(TzDevice *device, int n, int scale, int period, int koef,
                                       bool safeClosed) {
    TzT340_RZ_0010_AltObject *s = State(device);
    if (!s || n < 1 || n > Outputs || !lineConnected(device)) return false;
    if (scale < 1 || scale > 240 || period < 50 || period > 36000 || koef < 0 || koef > 1000) return false;
    TzDiscretOutParams0010 &o = s->DOUTs[size_t(n - 1)];
    o.ShimScale = scale;
    o.ShimPeriod = period;
    o.ShimKoef = koef;
    o.ShimSafe = safeClosed ? 1 : 0;
    const int b = OutBase(n);
    bool queued = write(device, b + 3, scale);
    queued = write(device, b + 4, period) && queued;
    queued = write(device, b + 5, koef) && queued;
    queued = write(device, b + 8, o.ShimSafe) && queued;
    o.Status = koef < 1 ? dosOFF : dosShim;
    emit StateChanged(device);
    return queued;
}

void TzT340Rz0010Controller::SetHint(TzDevice *device, int n, const QString &text) {
    if (TzT340_RZ_0010_AltObject *s = State(device); s && n >= 1 && n <= Outputs)
        s->DOUTs[size_t(n - 1)].Hint = text;
}

TzT340Rz0010Controller::ShimTimes TzT340Rz0010Controller::CalcShim(int scale, int period, int koef) {
    if (koef <= 0) return {0, 0};
    if (scale < 1 || scale > 240 || period < 50 || period > 36000 || koef > 1000) return {};
    const qint64 unit = qint64(scale) * 10;
    const qint64 closed = qint64(koef) * period / 1000 * unit;
    const qint64 open = qint64(period) * unit - closed;
    if (closed >= DayMs) return {};
    return {closed, open < DayMs ? std::optional<qint64>(open) : std::nullopt};
}

// --- project file ------------------------------------------------------------------------

void TzT340Rz0010Controller::SaveToXMLHook(TzDevice *device, pugi::xml_node node) {
    const TzT340_RZ_0010_AltObject *s = State(device);
    if (!s || !node) return;
    for (int n = 1; n <= Outputs; ++n) {
        const QString &hint = s->DOUTs[size_t(n - 1)].Hint;
        if (hint.trimmed().isEmpty()) continue;
        pugi::xml_node d = node.append_child("dout");
        WriteAttr(d, "index", n);
        WriteAttr(d, "hint", hint);
    }
    // Other elements of the device that the program does not know are written back.
    pugi::xml_document kept;
    const QByteArray text = device->XML.toUtf8();
    if (text.isEmpty() || !kept.load_buffer(text.constData(), size_t(text.size()))) return;
    for (const pugi::xml_node &child : kept.document_element().children()) {
        if (child.type() != pugi::node_element) continue;
        const QString name = QString::fromUtf8(child.name()).toLower();
        if (name != u"tag" && name != u"dout") node.append_copy(child);
    }
}

bool TzT340Rz0010Controller::LoadFromXMLHook(TzDevice *device, pugi::xml_node node) {
    TzT340_RZ_0010_AltObject *s = State(device);
    if (!s) return false;
    pugi::xml_document parsed;
    if (!node) {
        const QByteArray text = device->XML.toUtf8();
        if (text.isEmpty() || !parsed.load_buffer(text.constData(), size_t(text.size()))) return false;
        node = parsed.document_element();
    }
    int position = 0;
    for (const pugi::xml_node &child : node.children()) {
        const int at = position++;
        if (child.type() != pugi::node_element || QString::fromUtf8(child.name()) != u"dout") continue;
        int index = 0;
        if (!ReadAttrInt(child, "index", index)) index = at;
        QString hint;
        if (index >= 1 && index <= Outputs && ReadAttrStr(child, "hint", hint))
            s->DOUTs[size_t(index - 1)].Hint = hint;
    }
    emit StateChanged(device);
    return true;
}
