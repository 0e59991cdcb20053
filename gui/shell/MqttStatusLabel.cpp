/*
 * Shows the MQTT bridge's connection state and waiting-event count in a status bar label,
 * refreshed on every StatusChanged.
 */
#include "gui/shell/MqttStatusLabel.h"

#include "core/mqtt/TzMqttBridge.h"

MqttStatusLabel::MqttStatusLabel(TzMqttBridge &bridge, QWidget *parent) : QLabel(parent), fBridge(bridge) {
    setObjectName(QStringLiteral("labMqtt"));
    connect(&bridge, &TzMqttBridge::StatusChanged, this, &MqttStatusLabel::update);
    update();
}

QString MqttStatusLabel::Text(bool connected, int waiting) {
    QString text = connected ? QStringLiteral("MQTT: подключено") : QStringLiteral("MQTT: нет связи");
    // Example: connected with 3 waiting gives "MQTT: подключено, в очереди событий: 3"; with none
    // waiting, nothing is added.
    if (waiting > 0) text += QStringLiteral(", в очереди событий: %1").arg(waiting);
    return text;
}

void MqttStatusLabel::update() {
    setText(Text(fBridge.IsConnected(), fBridge.EventsWaiting()));
    QString tip = QStringLiteral("Брокер MQTT: ") + fBridge.Settings().Display();
    // The last error is appended only while disconnected.
    if (!fBridge.IsConnected() && !fBridge.LastError().isEmpty())
        tip += QStringLiteral("\n") + fBridge.LastError();
    setToolTip(tip);
}
