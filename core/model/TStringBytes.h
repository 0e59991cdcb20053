#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>

// Raised by TStringBytes when an element outside 1..Length() is touched or the
// string would grow beyond 255 bytes. what() is "range check error".
class ERangeError : public std::out_of_range {
public:
    ERangeError() : std::out_of_range("range check error") {}
};

// The byte string every request and answer frame travels in: at most 255 bytes,
// element 0 holds the length, bytes are numbered from 1. A default-constructed
// string is "not initialised"; two strings are equal only when both are
// initialised and hold the same bytes.
class TStringBytes {
public:
    static constexpr int MaxLength = 255;

    TStringBytes() = default;
    // Throws ERangeError when data holds more than 255 bytes.
    explicit TStringBytes(QByteArrayView data);
    static TStringBytes FromHex(QByteArrayView hex); // "11 03 00 6B" or "1103006B"

    bool IsInitialized() const { return fInitialized; }
    int Length() const { return fInitialized ? fData[0] : 0; }
    bool IsEmpty() const { return Length() == 0; }

    // Element i: 0 is the length byte, 1..Length() the bytes. Throws ERangeError otherwise.
    uint8_t At(int i) const;
    void Set(int i, uint8_t value);
    // Grows (zero-filled) or shrinks the string; initialises it. Throws above 255.
    void SetLength(int n);
    // Appends bytes; throws ERangeError (leaving the string unchanged) past 255 bytes.
    void Append(uint8_t b);
    void Append(QByteArrayView bytes);

    QByteArray ToByteArray() const;
    QString ToHex() const; // "11 03 00 6B", upper case

    friend bool operator==(const TStringBytes &a, const TStringBytes &b);

private:
    bool fInitialized = false;
    std::array<uint8_t, MaxLength + 1> fData{};
};
