#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Ed25519 signatures of releases (libsodium), and the Base64 texts keys and signatures travel
// in.
namespace velloway::Signing {

struct KeyPair {
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes: the seed followed by the public key
};

// Standard Base64 with white space and line breaks around it ignored; none when the text is
// not Base64.
std::optional<QByteArray> decodeBase64(const QString& text);

KeyPair newKeyPair();
// The public half of a 64-byte secret key.
QByteArray publicKeyOf(const QByteArray& secretKey);
// A 64-byte detached signature of `message`; empty when the secret key has the wrong length.
QByteArray sign(const QByteArray& message, const QByteArray& secretKey);
// Whether `signature` is a valid signature of exactly `message` under `publicKey`; wrong
// lengths are simply not valid.
bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

} // namespace velloway::Signing
