#pragma once

#include "core/model/TzDeviceLine.h"
#include "core/model/TzDeviceLink.h"
#include "core/model/TzInOutValue.h"
#include "core/model/TzLoadIssue.h"
#include "core/model/TzTag.h"

#include <QList>
#include <QString>
#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/model/TzDeviceState.h"

class TzDeviceController; // the controller of a device type

enum TzDeviceStatus { dsNone, dsGood, dsBad };

// One Modbus slave on a line: its address, type, poll period and tags.
// Lives on the main thread; owned by its line.
class TzDevice {
public:
    TzDevice();
    ~TzDevice();
    TzDevice(const TzDevice &) = delete;
    TzDevice &operator=(const TzDevice &) = delete;

    bool Enabled() const { return fEnabled; }
    // Disabling drops the device's pending answer records on its line.
    void SetEnabled(bool value);

    // Tag list.
    TzTag *AddTag();
    TzTag *GetTagByID(int aID) const;
    TzTag *GetTagByGUID(const QString &aGUID) const;
    void RemoveTag(int aID);
    void ClearTags();
    void SortTagsByID();
    const std::vector<std::unique_ptr<TzTag>> &TagList() const { return fTagList; }

    // Requests through the line; nothing happens without a connected line.
    TzTag *GetRegByID(int aID, bool aForced);
    void GetRegListByID(const QList<int> &aList);
    // False when nothing was queued (no such tag, no connected line, the line refused it).
    bool SetRegByID(int aID, double aValue, bool aForced);

    void ChangeDevAddr(int aNewAddr);
    // Channel aIndex (from 1) of the given kind; iotPOWER gives true with an empty value.
    bool GetValue(TzInOutValueType aValueType, int aIndex, TzInOutValue &aResult) const;

    // Template loading. LoadFromRes appends the carried template's tags (":/templates/<name>.xml");
    // LoadFromFile clears the tags first and does not need a guid.
    bool LoadFromRes(const QString &aResName);
    bool LoadFromFile(const QString &aFilename);
    bool LoadModbusTag(const pugi::xml_node &aNode);

    // The project-file form: a `device` element with the saved tags and the panel's
    // children. Without a panel hook the children kept in XML are written back unchanged;
    // `tag` elements that did not load are kept as they are and written after the saved tags.
    bool SaveToXML(pugi::xml_node parent) const;
    // The device element as the project file gave it (XML), parsed into `doc`; an empty
    // node when there is none or it does not parse.
    pugi::xml_node SavedElement(pugi::xml_document &doc) const;
    // False (with the reason in `issues`, when given) when a required attribute is missing;
    // each tag element that does not load is reported there too.
    bool LoadFromXML(const pugi::xml_node &node, TzLoadIssues *issues = nullptr);

    TzDeviceController *Controller = nullptr; // its type's controller, not owned

    // Program-wide listeners told (main thread) when any device is destroyed, so that
    // tools and views that hold a device can let it go. Returns an id for removal.
    static int AddDestroyListener(std::function<void(TzDevice *)> listener);
    static void RemoveDestroyListener(int id);
    std::function<void(TzDevice *)> OnChange; // the Modbus address changed
    int ComPort = 0;
    TzDeviceLine *Line = nullptr; // owning line, not owned
    int DevAddr = -1;
    int DevVersion = -1;
    QString DevVersionStr;
    int DevVerPO = 0;
    QString DevName;
    QString DevGUID;
    int Freq = 1000;       // poll period, ms
    uint64_t FreqNext = 0; // engine clock tick when the next poll cycle is due
    bool Ready = false;
    bool IsBinded = false;
    bool IsLocked = false;
    int IsLockedTime = 3000;  // ms
    uint64_t IsLockedFor = 0; // engine clock tick
    TzDeviceStatus Status = dsNone;
    // Whether the device answers: set by its line while it polls (main thread).
    TzDeviceLink Link;
    QString XML;
    std::unique_ptr<TzDeviceState> AltObject; // per-device state made by the panel at binding
    int EventLastReaded = -1;
    int EventsRemain = 0;
    bool CanReadEvents = false;
    std::function<void(TzDevice *)> OnNeedEventsRequest;
    std::function<void(TzDevice *)> OnNeedSpecRequest;
    std::function<void(TzDevice *)> OnNeedPriorityRequest;
    bool PriorityTrigger = false;
    std::function<void(TzDevice *, pugi::xml_node)> OnExtendedSave;
    std::function<bool(TzDevice *, pugi::xml_node)> OnExtendedLoad;
    QList<TzInOutValue> AIs, AOs, DIs, DOs;
    int AI_Count = 0, AO_Count = 0, DI_Count = 0, DO_Count = 0;

private:
    enum class TemplateSource { Resource, File };
    bool loadTemplate(const QByteArray &xml, TemplateSource source);
    bool lineReady() const;

    bool fEnabled = false;
    std::vector<std::unique_ptr<TzTag>> fTagList;
    QByteArray fKeptTags; // tag elements of the file that did not load, as NodeXml texts
};
