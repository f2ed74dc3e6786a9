/*
 * Reads the update key from the program's built-in resources and checks a detached signature with
 * OpenSSL. The two steps are separate, so the check takes whichever key its caller passes; a key
 * that could not be read arrives as empty bytes and makes the check fail.
 */
#include "updatesignature.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

// Stands outside the namespace because Q_INIT_RESOURCE does not work inside one. The static local
// runs it once, even with several threads calling.
static void registerUpdateKeyResource()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(deployment);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace Pelto {

QByteArray updatePublicKey()
{
    registerUpdateKeyResource();
    QFile file(QStringLiteral(":/sec/update-public.key"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool verifyUpdateSignature(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKeyPem)
{
    if (signature.isEmpty() || publicKeyPem.isEmpty())
        return false;
    // The BIO reads the caller's bytes in place, so publicKeyPem must stay unchanged until the key
    // is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), publicKeyPem.size()),
                                                  &BIO_free);
    if (!bio)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The order matters: a null key or context stops the chain before OpenSSL uses it. Results are
    // compared with 1 because OpenSSL can report errors as negative numbers, which would count as
    // true.
    const bool valid = key && context
        && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                            size_t(data.size()))
            == 1;
    // A failed check leaves its reasons on the thread's error queue; they are not ours to keep.
    ERR_clear_error();
    return valid;
}

}
