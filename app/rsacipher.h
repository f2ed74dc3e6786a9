// RSA encipherment of the short secrets that the client stores (passwords), with the
// deployment's key pair, and of values sent to the service, with the service's public key.
#pragma once

#include <QByteArray>
#include <QString>

typedef struct evp_pkey_st EVP_PKEY;

class RsaCipher
{
public:
    // The deployment's key pair from the resources ":/sec/public.key" and ":/sec/private.key".
    RsaCipher();
    // Another key pair: PEM files and the Base64 form of the private key's pass phrase.
    RsaCipher(const QString &publicKeyPath, const QString &privateKeyPath, const QByteArray &passphraseBase64);
    ~RsaCipher();

    RsaCipher(const RsaCipher &) = delete;
    RsaCipher &operator=(const RsaCipher &) = delete;

    bool loadPublicKey();
    bool loadPrivateKey();

    QByteArray encrypt(const QByteArray &data);
    QByteArray decrypt(const QByteArray &data);

    bool setServerKey(const QByteArray &pem);
    QByteArray encryptForServer(const QByteArray &data);

private:
    QString m_publicKeyPath;
    QString m_privateKeyPath;
    QByteArray m_passphraseBase64;
    EVP_PKEY *m_publicKey = nullptr;
    EVP_PKEY *m_privateKey = nullptr;
    EVP_PKEY *m_serverKey = nullptr;
};
