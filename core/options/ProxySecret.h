#pragma once

#include <QString>

// A secret as the program's files keep it (the proxy password, the command server's token):
// AES-256-CBC under a key built into the program, a fresh random IV each time, IV and cipher
// text in base64. This keeps the secret from being read at a glance (a printout, a screen, a
// search through files); anyone with the program or this source can decrypt it, so the file's
// owner-only mode is what protects it.
QString SealSecret(const QString &secret);
// False, leaving `secret` alone, for a text that is not such a form or does not decrypt.
bool UnsealSecret(const QString &stored, QString &secret);
