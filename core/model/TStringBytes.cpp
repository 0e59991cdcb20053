/*
 * Implements the length-prefixed byte string. Element 0 of a fixed 256-byte array holds the length
 * and elements 1 to 255 the bytes. Each write checks the 255 limit before changing anything.
 */
#include "core/model/TStringBytes.h"

#include <cstring>

TStringBytes::TStringBytes(QByteArrayView data) {
    // SetLength(0) marks the string initialised, so even empty input gives an initialised string,
    // unlike the default constructor.
    SetLength(0);
    Append(data);
}

TStringBytes TStringBytes::FromHex(QByteArrayView hex) {
    QByteArray compact;
    // Only spaces are removed before decoding.
    for (char c : hex)
        if (c != ' ') compact.append(c);
    return TStringBytes(QByteArray::fromHex(compact));
}

uint8_t TStringBytes::At(int i) const {
    // Element 0 can be read and returns the length; Set refuses it, so the length changes only
    // through SetLength and Append.
    if (!fInitialized || i < 0 || i > fData[0]) throw ERangeError();
    return fData[i];
}

void TStringBytes::Set(int i, uint8_t value) {
    if (!fInitialized || i < 1 || i > fData[0]) throw ERangeError();
    fData[i] = value;
}

void TStringBytes::SetLength(int n) {
    if (n < 0 || n > MaxLength) throw ERangeError();
    const int old = Length();
    // Growing zero-fills the new elements (3 to 5 clears elements 4 and 5); shrinking leaves the
    // old bytes past the length.
    if (n > old) std::memset(fData.data() + old + 1, 0, size_t(n - old));
    fData[0] = uint8_t(n);
    fInitialized = true;
}

void TStringBytes::Append(uint8_t b) {
    Append(QByteArrayView(reinterpret_cast<const char *>(&b), 1));
}

void TStringBytes::Append(QByteArrayView bytes) {
    const int old = Length();
    // Checked before the copy, so a throw leaves the string as it was.
    if (bytes.size() > MaxLength - old) throw ERangeError();
    if (!bytes.isEmpty()) std::memcpy(fData.data() + old + 1, bytes.data(), size_t(bytes.size()));
    fData[0] = uint8_t(old + bytes.size());
    fInitialized = true;
}

QByteArray TStringBytes::ToByteArray() const {
    return QByteArray(reinterpret_cast<const char *>(fData.data() + 1), Length());
}

QString TStringBytes::ToHex() const {
    return QString::fromLatin1(ToByteArray().toHex(' ').toUpper());
}

bool operator==(const TStringBytes &a, const TStringBytes &b) {
    // Only the first Length() bytes are compared; an uninitialised string equals nothing, not even
    // itself.
    return a.fInitialized && b.fInitialized && a.fData[0] == b.fData[0] &&
           std::memcmp(a.fData.data() + 1, b.fData.data() + 1, a.fData[0]) == 0;
}
