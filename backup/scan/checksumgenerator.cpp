/*
 * Hashes one file block by block and reports a hash or a failure code once, then schedules its own
 * deletion. startProcessing() loads the shared suffix list if needed, picks the algorithm, opens
 * the file and passes it to hashFile(). Success goes straight to reportNow(), while failures wait
 * on a timer that ends in delayedFinished(). The worker's thread therefore needs a running event
 * loop, and path and type must be set before the start. The suffix list is process-wide and
 * guarded by a mutex.
 */
#include "checksumgenerator.h"

#include "pnsettings.h"

#include "plog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>

#include <fcntl.h>

#include <atomic>
#include <cmath>

namespace {

auto *hashLog = plog::logger("HASHER");

// Atomic because setReportDelays may run on another thread than the workers. A timer that has
// already started keeps its old delay.
std::atomic<int> s_failureDelayMs{checksumGenerator::kFailureReportDelayMs};
std::atomic<int> s_triggerDelayMs{checksumGenerator::kTriggerReportDelayMs};

// Loaded by the first worker that manages to; workers of one process may run on different
// threads over time, so the list sits behind a mutex.
struct IncludeList
{
    QMutex mutex;
    bool loaded = false;
    QStringList entries;
};

IncludeList &includeList()
{
    static IncludeList list;
    return list;
}

QString vssIncludesPath()
{
    return dataFolderPath() + QStringLiteral("/vss_includes");
}

// The lock is held while the file is read or first written, so two workers cannot both create it.
// A failure leaves `loaded` false, and the next worker tries again.
void loadIncludeListOnce()
{
    IncludeList &list = includeList();
    QMutexLocker lock(&list.mutex);
    if (list.loaded)
        return;
    bool failed = false;
    const QStringList entries = readVssIncludes(&failed, defaultVssIncludes(), vssIncludesPath());
    if (failed) {
        hashLog->trace("Failed to load from default xml file");
        return;
    }
    list.entries = entries;
    list.loaded = true;
}

}

QStringList defaultVssIncludes()
{
    return {QStringLiteral("pst"), QStringLiteral("db"),     QStringLiteral("log"),
            QStringLiteral("ndf"), QStringLiteral("mdf"),    QStringLiteral("lrcat"),
            QStringLiteral("lrdata"), QStringLiteral("cnt"), QStringLiteral("ldf")};
}

bool writeVssIncludes(const QStringList &entries, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text;
    for (const QString &entry : entries)
        text += entry.toLatin1() + ',';
    // write() may only fill QFile's buffer, so a full disk can show up first at flush(); both have
    // to succeed. The entries "pst" and "db" are written as "pst,db,".
    return file.write(text) == text.size() && file.flush();
}

QStringList readVssIncludes(bool *failed, const QStringList &defaults, const QString &path)
{
    if (!QFileInfo::exists(path)) {
        const bool written = writeVssIncludes(defaults, path);
        if (failed)
            *failed = !written;
        return written ? defaults : QStringList();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (failed)
            *failed = true;
        return {};
    }
    // The comma after the last entry yields an empty part, which the loop drops. Parts are neither
    // trimmed nor case-folded, so "pst" and "PST" both stay.
    const QStringList parts = QString::fromLatin1(file.readAll()).split(QLatin1Char(','));
    QStringList entries;
    QSet<QString> seen;
    for (const QString &part : parts) {
        if (part.isEmpty() || seen.contains(part))
            continue;
        seen.insert(part);
        entries << part;
    }
    if (failed)
        *failed = false;
    return entries;
}

QStringList vssIncludeList()
{
    IncludeList &list = includeList();
    QMutexLocker lock(&list.mutex);
    return list.entries;
}

void resetVssIncludeListForTesting()
{
    IncludeList &list = includeList();
    QMutexLocker lock(&list.mutex);
    list.loaded = false;
    list.entries.clear();
}

// The digest of the content read so far. MD5 and SHA-1 go through libcrypto, whose assembly
// routines keep the uploader's checksums at disk speed; MD4, which libcrypto keeps in its
// legacy provider only, through QCryptographicHash.
class ContentHash
{
public:
    // After construction exactly one of m_ctx and m_qt is set, and the other methods choose by
    // m_ctx. If libcrypto cannot set up its digest, Qt's implementation takes over.
    explicit ContentHash(QCryptographicHash::Algorithm algorithm)
    {
        const EVP_MD *md = algorithm == QCryptographicHash::Sha1 ? EVP_sha1()
                           : algorithm == QCryptographicHash::Md5 ? EVP_md5()
                                                                  : nullptr;
        if (md) {
            m_ctx = EVP_MD_CTX_new();
            if (m_ctx && EVP_DigestInit_ex(m_ctx, md, nullptr) == 1)
                return;
            EVP_MD_CTX_free(m_ctx);
            // Cleared so that the destructor does not free the context a second time.
            m_ctx = nullptr;
        }
        m_qt = std::make_unique<QCryptographicHash>(algorithm);
    }
    ~ContentHash() { EVP_MD_CTX_free(m_ctx); }
    ContentHash(const ContentHash &) = delete;
    ContentHash &operator=(const ContentHash &) = delete;

    void addData(const char *data, qint64 length)
    {
        if (m_ctx)
            EVP_DigestUpdate(m_ctx, data, size_t(length));
        else
            m_qt->addData(data, int(length));
    }
    // Finalizes the libcrypto digest, so call it once and add no data afterwards.
    QByteArray result()
    {
        if (!m_ctx)
            return m_qt->result();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_ctx, digest, &length);
        return QByteArray(reinterpret_cast<const char *>(digest), int(length));
    }

private:
    EVP_MD_CTX *m_ctx = nullptr;
    std::unique_ptr<QCryptographicHash> m_qt;
};

checksumGenerator::checksumGenerator(QObject *parent) : QObject(parent)
{
}

checksumGenerator::~checksumGenerator() = default;

void checksumGenerator::setReportDelays(int failureMs, int triggerMs)
{
    s_failureDelayMs = failureMs < 0 ? kFailureReportDelayMs : failureMs;
    s_triggerDelayMs = triggerMs < 0 ? kTriggerReportDelayMs : triggerMs;
}

void checksumGenerator::setFilePath(QString filepath)
{
    filePath = filepath;
}

// With false, the block loop handles no events, emits no progress and does not look at an abort
// request.
void checksumGenerator::setShouldUpdate(bool should)
{
    shouldUpdate = should;
}

void checksumGenerator::setThread(QThread *thread)
{
    connect(this, &QObject::destroyed, thread, &QThread::quit);
    // QThread still carries out deferred deletions after finished(), so this works although the
    // event loop has ended.
    connect(thread, &QThread::finished, this, &QObject::deleteLater);
}

void checksumGenerator::setType(QCryptographicHash::Algorithm type)
{
    algorithm = type;
}

// Only sets a plain flag, so it should arrive as a queued call on the worker's thread. hashFile()
// lets such calls in between blocks.
void checksumGenerator::abortProcessing()
{
    abortRequested = true;
}

void checksumGenerator::startProcessing()
{
    loadIncludeListOnce();

    // A debug setting that sends one named file along the locked route without reading it.
    QString trigger = PNSettings::instance()->vssTriggerPath();
    if (!trigger.isEmpty()) {
        // Backslashes and letter case are ignored: "\Data\A.PST" matches the file "/data/a.pst".
        trigger.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (trigger.compare(filePath, Qt::CaseInsensitive) == 0) {
            reportLater(Locked, s_triggerDelayMs);
            return;
        }
    }

    // The type is fixed from here on. Anything other than MD4 or SHA-1 is hashed as MD5.
    if (!hash) {
        const QCryptographicHash::Algorithm chosen =
            (algorithm == QCryptographicHash::Md4 || algorithm == QCryptographicHash::Sha1) ? algorithm
                                                                                            : QCryptographicHash::Md5;
        hash = std::make_unique<ContentHash>(chosen);
    }

    QFileInfo info(filePath);
    info.refresh();
    if (!info.exists()) {
        resultText = QStringLiteral("File ( %1 ) does not exist ").arg(filePath);
        reportLater(Missing, s_failureDelayMs);
        return;
    }
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        reportLater(Locked, s_failureDelayMs);
        return;
    }
    // The file is read once from start to end: the kernel may read further ahead.
    posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The size is taken before the first read, so that hashFile() can tell whether the file
    // changed length meanwhile.
    hashFile(file, info.size());
}

void checksumGenerator::hashFile(QFile &file, qint64 total)
{
    QByteArray buffer(int(kBlockBytes), Qt::Uninitialized);
    qint64 done = 0;
    double lastShown = 0.0;
    for (;;) {
        // A file of 150000 bytes arrives as 65536, 65536, 18928 and then 0 bytes, which ends the
        // loop.
        const qint64 got = file.read(buffer.data(), kBlockBytes);
        if (got < 0) {
            file.close();
            reportLater(Locked, s_failureDelayMs);
            return;
        }
        // The read that finds the end adds nothing; only an empty file reports it.
        if (got == 0 && done > 0)
            break;
        hash->addData(buffer.constData(), got);
        done += got;
        if (shouldUpdate) {
            QCoreApplication::processEvents();
            if (abortRequested) {
                file.close();
                resultText = QStringLiteral("Aborted as requested");
                reportLater(Aborted, s_failureDelayMs);
                return;
            }
            // Rounded down to whole percents, so a 1 GiB file sends about 100 signals for its
            // 16384 blocks. The 150000-byte file reports at 0.43, 0.87 and 1.0. For an empty file
            // 0/0 is NaN, and progress(0, 0) is sent once.
            const double shown = std::floor(double(done) / double(total) * 100.0) / 100.0;
            if (shown != lastShown || std::isnan(shown)) {
                lastShown = shown;
                emit progress(done, total);
            }
        }
        if (got == 0)
            break;
    }
    file.close();
    // If the file grew or shrank while it was read, the digest is dropped and Changed is reported
    // instead.
    if (done != total) {
        resultText = QStringLiteral("File changed during checksum");
        reportLater(Changed, s_failureDelayMs);
        return;
    }
    resultText = QString::fromLatin1(hash->result().toHex());
    resultCode = Hashed;
    reportNow();
}

// Returns at once. Callers set resultText beforehand, except for Locked, whose text
// delayedFinished() builds.
void checksumGenerator::reportLater(Result outcome, int delayMs)
{
    resultCode = outcome;
    QTimer::singleShot(delayMs, this, &checksumGenerator::delayedFinished);
}

void checksumGenerator::delayedFinished()
{
    if (resultCode == Locked) {
        resultText = QStringLiteral("File ( %1 ) is locked. Vss triggered").arg(filePath);
        hashLog->trace("VSS TRIGGER FIRED FOR %1 >> %2", filePath, QFileInfo(filePath).suffix());
    }
    reportNow();
}

void checksumGenerator::reportNow()
{
    // delayedFinished() is a public slot and could be called again; this keeps finished() to a
    // single emission.
    if (m_reported)
        return;
    m_reported = true;
    emit finished(filePath, resultText, resultCode);
    hash.reset();
    deleteLater();
}
