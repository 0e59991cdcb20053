#pragma once

#include "core/notify/TzWebSender.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class TzDevice;
class TzQ500GwWebTargets;

// The web-send page of the Q500-GW 2.00 view: the converter's forwarding targets (Telegram
// chats and HTTP-GET addresses), each with its event categories, sections and destination,
// chat discovery and a test message. Every edit goes into the selected target at once; the
// project is saved a second after the last one (SaveProject). One page serves every converter:
// the view that shows one moves the page into its tab, binds it and hands it the targets.
// Request failures are shown on the page's own line, never in a box. Main thread only.
class TfrQ500GwWebView : public QWidget {
    Q_OBJECT
public:
    static constexpr int SaveDelayMs = 1000;

    explicit TfrQ500GwWebView(QWidget *parent = nullptr);
    ~TfrQ500GwWebView() override;

    std::function<void()> SaveProject;

    TzDevice *Device() const { return fDevice; }
    void Bind(TzDevice *device, QWidget *parent = nullptr);
    void Unbind(TzDevice *device);
    // Another device empties the page (its targets come with Update).
    void SetDevice(TzDevice *device);
    // Lists the targets when they are the bound device's and selects the first.
    void Update(TzQ500GwWebTargets *targets);
    // No entries, no category ticked, sections "1..10000".
    void ClearAll();

    TzWebSender *CurrWebSender() const { return fCurrent; }
    TzWebSender *AddTargetItem(TzWebSenderType type);
    TzWebSender *CloneTarget();
    void RemoveTargetItem(TzWebSender *target);
    void SelectTarget(TzWebSender *target);
    // Section names of a configuration export into the selected target; false, changing
    // nothing, for a file that is not one or has no sections.
    bool KorvelImport_HTTP(const QString &fileName);
    void SendTestMsg();
    // Asks the bot of the token field for its chats (the token field blinks when it is empty).
    void GetChatIDs();

    QListWidget *Targets() const { return fTargets; }
    QPushButton *AddButton() const { return fBtnAdd; }
    QListWidget *Events() const { return fEvents; }
    QLineEdit *Razdel() const { return fRazdel; }
    QCheckBox *NullRazdel() const { return fNullRazdel; }
    QLineEdit *TeleToken() const { return fTeleToken; }
    QComboBox *TeleChat() const { return fTeleChat; }
    QLineEdit *HttpUrl() const { return fHttpUrl; }
    QWidget *TelegramPanel() const { return fPanTelegram; }
    QWidget *HttpPanel() const { return fPanHttp; }
    QLabel *FailureLine() const { return fFailure; }
    const QTimer &SaveTimer() const { return fSaveTimer; }

private:
    QWidget *buildTelegramPanel();
    QWidget *buildHttpPanel();
    void addEntry(TzWebSender *sender);
    QListWidgetItem *entryOf(const TzWebSender *sender) const;
    void updateByWebSender();
    void edited();
    void dropDevice(TzDevice *device);
    void descriptionEdited(const QString &text);
    void saveNow();
    void allEventsOnOff();

    TzDevice *fDevice = nullptr;           // not owned
    TzQ500GwWebTargets *fConfig = nullptr; // the bound device's, owned by its state
    QPointer<TzWebSender> fCurrent;
    QMetaObject::Connection fChatsConnection;
    bool fLoading = false;
    int fDestroyListener = 0;
    QTimer fSaveTimer;

    QListWidget *fTargets;
    QPushButton *fBtnAdd, *fBtnClone, *fBtnRemove;
    QListWidget *fEvents;
    QPushButton *fBtnAllEvents;
    QLineEdit *fRazdel;
    QCheckBox *fNullRazdel;
    QPushButton *fBtnImport;
    QWidget *fPanTelegram, *fPanHttp;
    QLineEdit *fTeleDescription, *fTeleToken;
    QComboBox *fTeleChat;
    QLineEdit *fHttpDescription, *fHttpUrl;
    QLabel *fFailure;
};
