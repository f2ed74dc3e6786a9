// The MD5 of content fed piece by piece, through libcrypto's assembly routines so that hashing
// keeps pace with a loopback transfer and with the disk. Not copyable; one per download.
//
// A received file is hashed while it is written: addPiece hands a large piece to a pool thread
// and returns at once, so that the hashing of one piece runs beside the write of the next one.
// The pieces are hashed in the order given; addData, hexResult and reset first wait for the
// pieces still queued, so a caller that mixes both forms gets the same digest.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QWaitCondition>

#include <deque>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace PDownload {

class Md5Accumulator
{
public:
    // Pieces smaller than this are hashed at once when nothing is queued: a pool thread would
    // cost more than it saves, for every small file of a large restore.
    static constexpr int kInlinePiece = 64 * 1024;
    // What may wait for the pool thread; addPiece waits while more is queued, so memory stays
    // bounded when the disk is faster than the hash.
    static constexpr qint64 kMaxQueued = 4 * 1024 * 1024;

    Md5Accumulator();
    ~Md5Accumulator();
    Md5Accumulator(const Md5Accumulator &) = delete;
    Md5Accumulator &operator=(const Md5Accumulator &) = delete;

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // Hashes `piece` after everything fed before it, on a pool thread when it is large; the
    // bytes are shared, not copied.
    void addPiece(const QByteArray &piece);
    // Lower-case hex digest of everything fed since the last reset; the state is reset.
    QString hexResult();
    // Pieces not yet hashed are dropped.
    void reset();

private:
    // Waits until no pool thread touches the digest; with `drop`, queued pieces are dropped.
    void settle(bool drop);
    void drain();

    EVP_MD_CTX *m_ctx = nullptr;
    QMutex m_lock;
    QWaitCondition m_changed;
    std::deque<QByteArray> m_pieces;
    qint64 m_queued = 0; // bytes in m_pieces
    // A pool thread owns the digest; set and cleared under the lock.
    bool m_draining = false;
};

}
