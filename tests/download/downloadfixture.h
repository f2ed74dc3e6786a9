// What the download store and queue tests share: a data folder whose path holds a blank,
// records as the producers post them, the sqlite3 command line on db/dlq.db and db/dlc.db,
// and a fake downloader on a thread of its own that answers as a test scripts it.
#pragma once

#include "downloadtypes.h"
#include "pdlq.h"
#include "sqlitecli.h"
#include "testtmp.h"

#include "plog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace dltest {

class DataFolder
{
public:
    DataFolder() : m_dir(testTempRoot() + QStringLiteral("/data dir-XXXXXX")) { QDir().mkpath(restoreFolder()); }
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString queueFile() const { return path() + QStringLiteral("/db/dlq.db"); }
    QString cacheFile() const { return path() + QStringLiteral("/db/dlc.db"); }
    QString queue(const QString &sql) const { return sqliteCli(queueFile(), sql); }
    QString cache(const QString &sql) const { return sqliteCli(cacheFile(), sql); }
    // A restore folder below the data folder, made with it.
    QString restoreFolder() const { return path() + QStringLiteral("/Restored files"); }

private:
    QTemporaryDir m_dir;
};

// A file of a restore as the listing parser posts it: below "/demo/PC/Docs", relative path
// "/<folder>/<name>".
inline PDLq userFile(const QString &queueId, int n, const QString &folder = QStringLiteral("Docs"))
{
    const QString name = QStringLiteral("file %1.txt").arg(n);
    PDLq record(PDownload::UserDownload, QStringLiteral("/demo/PC/%1/%2").arg(folder, name), QString(),
                QLatin1Char('/') + folder + QLatin1Char('/') + name, QStringLiteral("0123456789abcdef0123456789abcdef"),
                1, 1700000000 + n, 1690000000, 1000 + n);
    record.setRevision(1);
    record.setQueueId(queueId);
    return record;
}

inline PDLq syncFile(const QString &queueId, int n)
{
    const QString name = QStringLiteral("sync %1.txt").arg(n);
    PDLq record(PDownload::SyncDownload, QStringLiteral("/demo/Pelto/Sync/") + name, QString(),
                QLatin1Char('/') + name, QStringLiteral("fedcba9876543210fedcba9876543210"), 2, 1700000000 + n,
                1690000000, 500 + n);
    record.setRevision(2);
    record.setQueueId(queueId);
    record.setFolderId(7);
    return record;
}

// Log lines with the time they were written, for the pace of the commit steps.
class TimedLines : public spdlog::sinks::base_sink<std::mutex>
{
public:
    TimedLines() { m_clock.start(); }
    QList<QPair<qint64, QString>> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return m_lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        m_lines.append({m_clock.elapsed(), QString::fromUtf8(msg.payload.data(), int(msg.payload.size()))});
    }
    void flush_() override {}

private:
    QElapsedTimer m_clock;
    QList<QPair<qint64, QString>> m_lines;
};

// What the fake downloader answers for one record; Hold keeps it without an answer.
struct Answer
{
    // CompleteUnverified answers success without the Verified status.
    enum Kind { Complete, CompleteUnverified, Fail, Hold };
    Answer(Kind kind = Complete, PDownload::DownloadError error = PDownload::NoDownloadError,
           const QVariant &detail = QVariant())
        : kind(kind), error(error), detail(detail)
    {
    }
    Kind kind;
    PDownload::DownloadError error;
    QVariant detail;
};

// Plays the downloader: records what it is given and answers through the downloader's two
// result signals. Lives on its own thread; `script` runs there.
class FakeDownloader : public QObject
{
    Q_OBJECT

public:
    // Started on construction, stopped and joined on destruction.
    class Thread
    {
    public:
        Thread()
        {
            m_thread.start();
            downloader = new FakeDownloader;
            downloader->moveToThread(&m_thread);
        }
        ~Thread()
        {
            QMetaObject::invokeMethod(downloader, &QObject::deleteLater);
            m_thread.quit();
            m_thread.wait();
        }
        FakeDownloader *downloader;

    private:
        QThread m_thread;
    };

    void setScript(std::function<Answer(const PDLq &)> script)
    {
        QMutexLocker lock(&m_mutex);
        m_script = std::move(script);
    }
    QList<PDLq> started() const
    {
        QMutexLocker lock(&m_mutex);
        return m_started;
    }
    int startedCount() const { return started().size(); }
    QList<PDLq> stopped() const
    {
        QMutexLocker lock(&m_mutex);
        return m_stopped;
    }
    // Answers a held record now, as the script would for `answer`.
    void answerLater(const PDLq &record, const Answer &answer)
    {
        QMetaObject::invokeMethod(this, [this, record, answer] { send(record, answer); }, Qt::QueuedConnection);
    }

public slots:
    void startDownload(PDLq item)
    {
        std::function<Answer(const PDLq &)> script;
        {
            QMutexLocker lock(&m_mutex);
            m_started.append(item);
            m_held.insert(item.key());
            script = m_script;
        }
        send(item, script ? script(item) : Answer{Answer::Hold});
    }
    // A withdrawn record that is still held is answered as the downloader answers a cleared
    // running download; one already answered only leaves the table.
    void stopDownload(PDLq item)
    {
        bool held = false;
        {
            QMutexLocker lock(&m_mutex);
            m_stopped.append(item);
            held = m_answerStops && m_held.remove(item.key());
        }
        if (held)
            emit addErrorDownload(item, PDownload::AbortedDueToClearError, QVariant());
    }

public:
    void setAnswerStops(bool answer) { m_answerStops = answer; }

signals:
    void addCompletedDownload(PDLq item);
    void addErrorDownload(PDLq item, PDownload::DownloadError error, QVariant detail);

private:
    void send(PDLq record, const Answer &answer)
    {
        if (answer.kind != Answer::Hold) {
            QMutexLocker lock(&m_mutex);
            m_held.remove(record.key());
        }
        if (answer.kind == Answer::Complete || answer.kind == Answer::CompleteUnverified) {
            if (answer.kind == Answer::Complete)
                record.setStatus(PDownload::StatusVerified);
            record.setLocalSize(record.remoteSize());
            emit addCompletedDownload(record);
        } else if (answer.kind == Answer::Fail) {
            emit addErrorDownload(record, answer.error, answer.detail);
        }
    }

    mutable QMutex m_mutex;
    std::function<Answer(const PDLq &)> m_script;
    QList<PDLq> m_started;
    QList<PDLq> m_stopped;
    QSet<QString> m_held;
    std::atomic<bool> m_answerStops{true};
};

}
