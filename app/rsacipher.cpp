#include "rsacipher.h"

#include "deployment.h"

#include <QFile>
#include <QtGlobal>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

// The key pair lives in the deployment's resources, compiled into this static library; the
// cipher registers them itself so that no program or test can forget to.
static void registerDeploymentResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(deployment);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

const char kPublicKeyResource[] = ":/sec/public.key";
const char kPrivateKeyResource[] = ":/sec/private.key";

// Keys of this size carry a terminating zero byte inside the block, so that deciphering
// yields a terminated text.
constexpr int kTerminatedKeySize = 256;

QByteArray upToFirstZero(const QByteArray &data)
{
    const int zero = data.indexOf('\0');
    return zero < 0 ? data : data.left(zero);
}

int passphraseCallback(char *buffer, int size, int /*rwflag*/, void *userData)
{
    const auto *phrase = static_cast<const QByteArray *>(userData);
    const int length = qMin(size, phrase->size());
    std::memcpy(buffer, phrase->constData(), size_t(length));
    return length;
}

EVP_PKEY *readPublicKey(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (!bio)
        return nullptr;
    EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

EVP_PKEY *readPrivateKey(const QByteArray &pem, QByteArray passphrase)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (!bio)
        return nullptr;
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, passphraseCallback, &passphrase);
    BIO_free(bio);
    passphrase.fill('\0');
    return key;
}

// Steps 1 to 5 of loading a key: the resource's text up to its first zero byte, parsed.
template <typename Reader>
EVP_PKEY *loadKey(const QString &path, const char *kind, Reader reader)
{
    if (!QFile::exists(path)) {
        qCritical("Can not find RSA %s key resource", kind);
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("Can not open RSA %s key resource", kind);
        return nullptr;
    }
    QByteArray pem = upToFirstZero(file.readAll());
    file.close();
    EVP_PKEY *key = reader(pem);
    pem.fill('\0');
    if (!key) {
        ERR_clear_error();
        qCritical("Can not parse RSA %s key PEM", kind);
    }
    return key;
}

enum class Direction { Encrypt, Decrypt };

// One block of `key` with PKCS#1 v1.5 padding over `length` bytes of `input`: the result, or
// empty when any step fails. Leaves no error queued.
QByteArray pkcs1Block(EVP_PKEY *key, Direction direction, const char *input, int length)
{
    const bool encrypting = direction == Direction::Encrypt;
    const int blockSize = EVP_PKEY_get_size(key);
    QByteArray out;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key, nullptr);
    const auto init = encrypting ? EVP_PKEY_encrypt_init : EVP_PKEY_decrypt_init;
    if (context && init(context) > 0 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0) {
        // Later OpenSSL releases answer a bad block with random bytes instead of an error;
        // a wrong key must read as nothing. Releases without the option ignore it.
        if (!encrypting)
            EVP_PKEY_CTX_ctrl_str(context, "rsa_pkcs1_implicit_rejection", "0");
        const auto run = encrypting ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
        size_t outLength = size_t(blockSize);
        out.resize(blockSize);
        if (run(context, reinterpret_cast<unsigned char *>(out.data()), &outLength,
                reinterpret_cast<const unsigned char *>(input), size_t(length))
            > 0) {
            out.resize(int(outLength));
        } else {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(context);
    ERR_clear_error();
    return out;
}

QByteArray publicEncrypt(EVP_PKEY *key, const QByteArray &data)
{
    const int blockSize = EVP_PKEY_get_size(key);
    QByteArray plain = upToFirstZero(data);
    if (blockSize == kTerminatedKeySize)
        plain.append('\0');
    if (plain.size() > blockSize) {
        qCritical("Message too long");
        return {};
    }
    // A text longer than the padding can hold (k - 11 bytes) fails, without a message.
    const QByteArray out = pkcs1Block(key, Direction::Encrypt, plain.constData(), plain.size());
    plain.fill('\0');
    return out;
}

QByteArray privateDecrypt(EVP_PKEY *key, const QByteArray &data)
{
    const int blockSize = EVP_PKEY_get_size(key);
    if (data.size() < blockSize)
        return {};
    QByteArray out = pkcs1Block(key, Direction::Decrypt, data.constData(), blockSize);
    const QByteArray text = upToFirstZero(out);
    out.fill('\0');
    return text;
}

}

RsaCipher::RsaCipher()
    : RsaCipher(QString::fromLatin1(kPublicKeyResource), QString::fromLatin1(kPrivateKeyResource),
                QByteArray(Deployment::kSecretPassphraseBase64))
{
}

RsaCipher::RsaCipher(const QString &publicKeyPath, const QString &privateKeyPath, const QByteArray &passphraseBase64)
    : m_publicKeyPath(publicKeyPath)
    , m_privateKeyPath(privateKeyPath)
    , m_passphraseBase64(passphraseBase64)
{
    registerDeploymentResources();
}

RsaCipher::~RsaCipher()
{
    EVP_PKEY_free(m_publicKey);
    EVP_PKEY_free(m_privateKey);
    EVP_PKEY_free(m_serverKey);
}

bool RsaCipher::loadPublicKey()
{
    if (!m_publicKey)
        m_publicKey = loadKey(m_publicKeyPath, "public", readPublicKey);
    return m_publicKey != nullptr;
}

bool RsaCipher::loadPrivateKey()
{
    if (!m_privateKey) {
        m_privateKey = loadKey(m_privateKeyPath, "private", [this](const QByteArray &pem) {
            return readPrivateKey(pem, QByteArray::fromBase64(m_passphraseBase64));
        });
    }
    return m_privateKey != nullptr;
}

QByteArray RsaCipher::encrypt(const QByteArray &data)
{
    if (!loadPublicKey()) {
        qCritical("Unable to load RSA public key");
        return {};
    }
    return publicEncrypt(m_publicKey, data);
}

QByteArray RsaCipher::decrypt(const QByteArray &data)
{
    if (!loadPrivateKey()) {
        qCritical("Unable to load RSA private key");
        return {};
    }
    return privateDecrypt(m_privateKey, data);
}

bool RsaCipher::setServerKey(const QByteArray &pem)
{
    EVP_PKEY_free(m_serverKey);
    m_serverKey = readPublicKey(upToFirstZero(pem));
    if (!m_serverKey) {
        ERR_clear_error();
        qCritical("Can not parse RSA server key PEM");
        return false;
    }
    return true;
}

QByteArray RsaCipher::encryptForServer(const QByteArray &data)
{
    if (!m_serverKey)
        return {};
    return publicEncrypt(m_serverKey, data);
}
