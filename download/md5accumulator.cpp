/*
 * Computes an MD5 over pieces, either on the caller's thread or on a pool thread. The digest
 * context has one user at a time: while m_draining is set it belongs to drain(), otherwise to the
 * caller. settle() is the handover, so it comes before each direct use outside addPiece. Feeding
 * is meant for one thread, as the direct uses run without the lock.
 */
#include "md5accumulator.h"

#include <QString>
#include <QThread>
#include <QThreadPool>

#include <openssl/evp.h>

namespace PDownload {

namespace {

// Its own pool: a busy global pool must not hold a download's checksum back.
QThreadPool *hashPool()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

}

Md5Accumulator::Md5Accumulator()
    : m_ctx(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr);
}

Md5Accumulator::~Md5Accumulator()
{
    // The pool job holds a plain this pointer, so it must have ended before the members go.
    settle(true);
    EVP_MD_CTX_free(m_ctx);
}

void Md5Accumulator::settle(bool drop)
{
    QMutexLocker locker(&m_lock);
    if (drop) {
        m_pieces.clear();
        m_queued = 0;
    }
    // Dropping pieces does not stop the one being hashed, hence the wait even then.
    while (m_draining)
        m_changed.wait(&m_lock);
}

void Md5Accumulator::reset()
{
    settle(true);
    EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr);
}

void Md5Accumulator::addData(const char *data, qint64 length)
{
    settle(false);
    if (length > 0)
        EVP_DigestUpdate(m_ctx, data, size_t(length));
}

void Md5Accumulator::addPiece(const QByteArray &piece)
{
    if (piece.isEmpty())
        return;
    QMutexLocker locker(&m_lock);
    // A small piece that arrives during a drain is queued as well; hashing it here would break the
    // order. A piece of 65535 bytes can go inline, one of 65536 cannot.
    if (!m_draining && piece.size() < kInlinePiece) {
        // Nothing queued and no pool thread at work: the digest is this thread's.
        EVP_DigestUpdate(m_ctx, piece.constData(), size_t(piece.size()));
        return;
    }
    // The limit is tested before adding: with 4194303 bytes queued, a 1 MiB piece still goes in.
    while (m_draining && m_queued >= kMaxQueued)
        m_changed.wait(&m_lock);
    m_pieces.push_back(piece);
    m_queued += piece.size();
    if (!m_draining) {
        // Set before the job starts, so a following piece joins this drain and no second one runs
        // beside it.
        m_draining = true;
        hashPool()->start([this] { drain(); });
    }
}

// On a pool thread: hashes the queued pieces in order until none is left.
void Md5Accumulator::drain()
{
    QMutexLocker locker(&m_lock);
    while (!m_pieces.empty()) {
        const QByteArray piece = m_pieces.front();
        m_pieces.pop_front();
        m_queued -= piece.size();
        m_changed.wakeAll();
        // Hashing runs unlocked so that addPiece can queue more meanwhile; the local copy keeps
        // the bytes alive.
        locker.unlock();
        EVP_DigestUpdate(m_ctx, piece.constData(), size_t(piece.size()));
        locker.relock();
    }
    m_draining = false;
    m_changed.wakeAll();
}

QString Md5Accumulator::hexResult()
{
    settle(false);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &length);
    // Finalising ends the digest, so it is started again for the next content.
    EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

}
