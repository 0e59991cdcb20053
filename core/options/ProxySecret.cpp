/*
 * Seals a secret string with AES-256-CBC through OpenSSL's EVP interface and opens it again.
 * SealSecret draws a random IV, encrypts the UTF-8 text and base64-encodes the IV followed by the
 * cipher text; UnsealSecret reverses these steps. Both use crypt, which runs one whole encryption
 * or decryption.
 */
#include "core/options/ProxySecret.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr int IvSize = 16;
constexpr int BlockSize = 16;

const unsigned char Key[32] = {0x5d, 0x1f, 0x93, 0x0c, 0xa8, 0x47, 0xe2, 0x6b, 0x31, 0xd9, 0x74,
                               0x0e, 0xbb, 0x52, 0xc6, 0x18, 0x8f, 0x2a, 0x65, 0xf0, 0x3d, 0x97,
                               0x4c, 0xe1, 0x06, 0x7a, 0xd3, 0x29, 0xb5, 0x60, 0x1e, 0xc4};

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool crypt(bool encrypt, const unsigned char *iv, const QByteArray &in, QByteArray &out) {
    Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, Key, iv, encrypt ? 1 : 0) != 1)
        return false;
    // One spare block leaves room for the padding that encryption adds.
    out.resize(in.size() + BlockSize);
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n,
                         reinterpret_cast<const unsigned char *>(in.constData()), int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n, &tail) != 1)
        return false;
    // The real length is what Update and Final wrote. Encrypting 5 bytes gives 16, and 16 bytes
    // give 32, because padding adds a whole block.
    out.resize(n + tail);
    return true;
}

} // namespace

QString SealSecret(const QString &secret) {
    unsigned char iv[IvSize];
    QByteArray sealed;
    // Any failure gives an empty string, which SaveFile treats as not sealed.
    if (RAND_bytes(iv, IvSize) != 1 || !crypt(true, iv, secret.toUtf8(), sealed)) return {};
    return QString::fromLatin1((QByteArray(reinterpret_cast<const char *>(iv), IvSize) + sealed).toBase64());
}

bool UnsealSecret(const QString &stored, QString &secret) {
    const auto result =
        QByteArray::fromBase64Encoding(stored.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &decoded = result.decoded;
    // The shortest valid form is the IV plus one block, and CBC output is whole blocks, so other
    // lengths are refused before decrypting.
    if (!result || decoded.size() < IvSize + BlockSize || decoded.size() % BlockSize != 0) return false;
    QByteArray plain;
    if (!crypt(false, reinterpret_cast<const unsigned char *>(decoded.constData()), decoded.mid(IvSize),
               plain))
        return false;
    secret = QString::fromUtf8(plain);
    return true;
}
