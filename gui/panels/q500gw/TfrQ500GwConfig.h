#pragma once

#include <QTimer>
#include <QWidget>

class QPushButton;
class QTableWidget;
class TzDevice;
struct TzQ500GwDevConfig;
enum class TzQ500GwTable;

// The configuration page of the Q500-GW 2.00 view: the converter's zone, relay and section
// tables as last read (the device's DevConfig), and a "Запросить" button per table that
// queues its reads. One page serves every converter; the view that shows a converter moves
// it into its configuration tab and binds it to the device. Main thread only.
class TfrQ500GwConfig : public QWidget {
    Q_OBJECT
public:
    static constexpr int ZoneRows = 512, RelayRows = 255, RazdelRows = 64;
    static constexpr int InterfaceMs = 100;

    explicit TfrQ500GwConfig(QWidget *parent = nullptr);
    ~TfrQ500GwConfig() override;

    TzDevice *Device() const { return fDevice; }
    // Moves the page into `parent` (filling it) when one is given, then shows the device.
    void Bind(TzDevice *device, QWidget *parent = nullptr);
    void Unbind(TzDevice *device);
    // Another device clears the grids (its tables come with Update).
    void SetDevice(TzDevice *device);
    // Redraws from the tables when they are the bound device's.
    void Update(const TzQ500GwDevConfig *info);
    // Every row shows its number, every other cell is empty.
    void ClearGrids();
    // The request buttons are enabled exactly while the bound device's line is connected.
    void InterfaceTimerTick();

    QTableWidget *ZoneGrid() const { return fZones; }
    QTableWidget *RelayGrid() const { return fRelays; }
    QTableWidget *RazdelGrid() const { return fRazdels; }
    QPushButton *ZoneRequest() const { return fBtnZones; }
    QPushButton *RelayRequest() const { return fBtnRelays; }
    QPushButton *RazdelRequest() const { return fBtnRazdels; }

private:
    void request(TzQ500GwTable table);

    TzDevice *fDevice = nullptr; // not owned
    int fDestroyListener = 0;
    QTableWidget *fZones, *fRelays, *fRazdels;
    QPushButton *fBtnZones, *fBtnRelays, *fBtnRazdels;
    QTimer fTimer;
};
