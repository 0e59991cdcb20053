#pragma once

#include <QLabel>

class TzMqttBridge;

// The status bar's note on the MQTT broker: connected or not, and how many events wait in
// the outbox; the tooltip names the broker and the last connection error. Follows the
// bridge's StatusChanged; the bridge outlives the label or the label goes first.
class MqttStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit MqttStatusLabel(TzMqttBridge &bridge, QWidget *parent = nullptr);
    // "MQTT: подключено", "MQTT: нет связи, ждут 12 событий"
    static QString Text(bool connected, int waiting);

private:
    void update();
    TzMqttBridge &fBridge;
};
