#pragma once

#include <QString>

#include <cstdint>

// Parses a strict dotted IPv4 address (four groups of ASCII digits, each 0..255, nothing
// else) into network byte order; false otherwise.
bool ParseDottedIPv4(const QString &text, uint32_t &addr);
