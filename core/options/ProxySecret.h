#pragma once

#include <QString>

// The proxy password as the options file keeps it: AES-256-CBC under a key built into the
// program, a fresh random IV each time, IV and cipher text in base64. This keeps the password
// from being read at a glance (a printout, a screen, a search through files); anyone with the
// program or this source can decrypt it, so the file's owner-only mode is what protects it.
QString EncryptProxyPassword(const QString &password);
// False, leaving `password` alone, for a text that is not such a form or does not decrypt.
bool DecryptProxyPassword(const QString &stored, QString &password);
