/*
 * Builds the name exchange records carry and picks the channel type from the settings.
 */
#include "core/port/TzChannel.h"

#include "core/port/TzSerialChannel.h"
#include "core/port/TzUdpChannel.h"
#include "core/port/TzWakeFd.h"

QString TzChannelName(bool byEthernet, const QString &ethernetAddr, int ethernetPort, int comPort) {
    // With port 502, host "h" gives "h:502"; by serial, COM 3 gives "3".
    return byEthernet ? ethernetAddr + u':' + QString::number(ethernetPort) : QString::number(comPort);
}

std::unique_ptr<TzChannel> MakeChannel(const TzChannelSettings &settings) {
    // Only ByEthernet is read here.
    if (settings.ByEthernet) return std::make_unique<TzUdpChannel>();
    return std::make_unique<TzSerialChannel>();
}

bool TzChannel::Cancelled() const {
    return TzWakeFd::IsSignalled(fCancelFd);
}
