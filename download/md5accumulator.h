// The MD5 of content fed piece by piece, through libcrypto's assembly routines so that hashing
// keeps pace with a loopback transfer and with the disk. Not copyable; one per download.
#pragma once

#include <QByteArray>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace PDownload {

class Md5Accumulator
{
public:
    Md5Accumulator();
    ~Md5Accumulator();
    Md5Accumulator(const Md5Accumulator &) = delete;
    Md5Accumulator &operator=(const Md5Accumulator &) = delete;

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // Lower-case hex digest of everything fed since the last reset; the state is reset.
    QString hexResult();
    void reset();

private:
    EVP_MD_CTX *m_ctx = nullptr;
};

}
