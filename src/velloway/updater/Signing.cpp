#include "updater/Signing.h"

#include <sodium.h>

namespace velloway::Signing {

namespace {

const auto* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}
auto* bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

// libsodium needs its one-time set-up before the first key is made; later calls do nothing.
void ensureReady() {
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
}

} // namespace

std::optional<QByteArray> decodeBase64(const QString& text) {
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return *decoded;
}

KeyPair newKeyPair() {
    ensureReady();
    KeyPair pair{QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'),
                 QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(bytes(pair.publicKey), bytes(pair.secretKey));
    return pair;
}

QByteArray publicKeyOf(const QByteArray& secretKey) {
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES) {
        return {};
    }
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_ed25519_sk_to_pk(bytes(publicKey), bytes(secretKey));
    return publicKey;
}

QByteArray sign(const QByteArray& message, const QByteArray& secretKey) {
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES) {
        return {};
    }
    ensureReady();
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(bytes(signature), nullptr, bytes(message),
                         static_cast<unsigned long long>(message.size()), bytes(secretKey));
    return signature;
}

bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey) {
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        return false;
    }
    ensureReady();
    return crypto_sign_verify_detached(bytes(signature), bytes(message),
                                       static_cast<unsigned long long>(message.size()),
                                       bytes(publicKey)) == 0;
}

} // namespace velloway::Signing
