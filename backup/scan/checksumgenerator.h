// The content hash of one file for the upload engine, read in 64 KiB blocks on the
// uploader's checksum thread with progress on the way. One worker serves one file: it is
// configured, started once with startProcessing(), emits finished() exactly once and then
// deletes itself (deleteLater() on its own thread).
//
//   startProcessing ─┬─ debug trigger path ──────────────── 50 ms ──┐
//                    ├─ missing / cannot open ─────────── 1000 ms ──┤
//                    └─ read blocks ─┬─ read error, abort, size ─ 1000 ms ─┤
//                                    └─ whole and unchanged: finished(hash, 0) at once
//                                                                   └─ delayedFinished: finished(text, code)
//
// Linux has no mandatory locks: a file that exists but cannot be opened or read (EACCES,
// EPERM, EIO, ...) counts as locked by another program, so that the uploader sends it along
// its shadow-copy route.
#pragma once

#include <QCryptographicHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;
class ContentHash;

class checksumGenerator : public QObject
{
    Q_OBJECT

public:
    enum Result { Hashed = 0, Missing = 2, Changed = 3, Locked = 4, Aborted = 5 };
    Q_ENUM(Result)

    // The delays of reports that are not a finished hash.
    static constexpr int kFailureReportDelayMs = 1000;
    static constexpr int kTriggerReportDelayMs = 50;
    static constexpr qint64 kBlockBytes = 65536;

    explicit checksumGenerator(QObject *parent = nullptr);
    ~checksumGenerator() override;

    // Tests shorten the delays of later workers; a negative value restores the default.
    static void setReportDelays(int failureMs, int triggerMs);

signals:
    void finished(QString filepath, QString resultstring, int resultcode);
    void progress(qint64 done, qint64 total);

public slots:
    void setFilePath(QString filepath);
    void setShouldUpdate(bool should);
    // The worker's destruction ends the thread; the thread's end frees a worker that never ran.
    void setThread(QThread *thread);
    void setType(QCryptographicHash::Algorithm type);
    void startProcessing();
    void abortProcessing();
    void delayedFinished();

private:
    void hashFile(class QFile &file, qint64 total);
    void reportLater(Result outcome, int delayMs);
    void reportNow();

    QString resultText;
    int resultCode = Hashed;
    QCryptographicHash::Algorithm algorithm = QCryptographicHash::Md5;
    bool shouldUpdate = true;
    QString filePath;
    std::unique_ptr<ContentHash> hash;
    bool abortRequested = false;
    bool m_reported = false;
};

// The shadow-copy include list: file suffixes without dots, kept in `vss_includes` of the data
// folder, each entry followed by ",". The built-in defaults in their order.
QStringList defaultVssIncludes();
// Reads the file at `path`; writes `defaults` there first when it does not exist. Duplicates
// (the first kept) and empty entries are dropped. *failed tells whether the file could be
// read or written; the list is empty then.
QStringList readVssIncludes(bool *failed, const QStringList &defaults, const QString &path);
bool writeVssIncludes(const QStringList &entries, const QString &path);
// The list the first successful worker of the process loaded; empty before that.
QStringList vssIncludeList();
// Forgets the loaded list, so that the next worker loads it again (tests only).
void resetVssIncludeListForTesting();
