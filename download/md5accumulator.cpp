#include "md5accumulator.h"

#include <QString>

#include <openssl/evp.h>

namespace PDownload {

Md5Accumulator::Md5Accumulator()
    : m_ctx(EVP_MD_CTX_new())
{
    reset();
}

Md5Accumulator::~Md5Accumulator()
{
    EVP_MD_CTX_free(m_ctx);
}

void Md5Accumulator::reset()
{
    EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr);
}

void Md5Accumulator::addData(const char *data, qint64 length)
{
    if (length > 0)
        EVP_DigestUpdate(m_ctx, data, size_t(length));
}

QString Md5Accumulator::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &length);
    reset();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

}
