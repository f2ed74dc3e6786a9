// What the downloader's tests share: a local service over TLS holding the account "demo" and
// its files below "/demo/PC/Docs", a settings store and request identity pointed at it, real
// target folders whose paths hold a blank, and records made for those files.
#pragma once

#include "contentpattern.h"
#include "downloadtypes.h"
#include "pdlq.h"
#include "pdownloader.h"

#include "clientenv.h"
#include "localservice.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "testtmp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace dlnet {

inline const QString kUser = QStringLiteral("demo");
inline const QString kPassword = QStringLiteral("pw-demo-1");
// The server's modified time of every file the tests put there.
constexpr qint64 kServerModified = 1600000000;

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

inline qint64 modifiedSecs(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

// Starts the service, creates the account and points settings and identity at the service.
inline bool startService(std::unique_ptr<LocalService> &service)
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
    service = std::make_unique<LocalService>();
    if (!service->start()) {
        qWarning("local service: %s", qPrintable(service->errorString()));
        return false;
    }
    if (!service->createAccount(kUser, kPassword)) {
        qWarning("local service: no account");
        return false;
    }
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service->apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    RequestIdentity::initialize(service->baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    if (PNSettings::instance()->baseUrl() != service->baseUrl()) {
        qWarning("settings give %s, the service is at %s", qPrintable(settings->baseUrl()),
                 qPrintable(service->baseUrl()));
        return false;
    }
    return true;
}

// Puts the content at "/demo/PC/Docs/<path>" as a new revision, with the server's time.
inline bool putFile(LocalService &service, const QString &path, const QByteArray &content)
{
    QJsonObject file{{QStringLiteral("device"), QStringLiteral("PC")},
                     {QStringLiteral("mountpoint"), QStringLiteral("Docs")},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("content_b64"), QString::fromLatin1(content.toBase64())},
                     {QStringLiteral("modified"), kServerModified}};
    return service.addFiles(kUser, QJsonArray{file});
}

// A revision the service names but whose content it does not hold.
inline bool putFileWithoutContent(LocalService &service, const QString &path, qint64 size, const QString &md5)
{
    QJsonObject file{{QStringLiteral("device"), QStringLiteral("PC")},
                     {QStringLiteral("mountpoint"), QStringLiteral("Docs")},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("size"), size},
                     {QStringLiteral("md5"), md5}};
    return service.addFiles(kUser, QJsonArray{file});
}

// The record a restore of "/demo/PC/Docs/<path>" into `base` makes.
inline PDLq record(const QString &base, const QString &path, const QByteArray &content, int revision = -1,
                   int type = PDownload::UserDownload)
{
    const QString relative = QLatin1Char('/') + path;
    PDLq item(type, QStringLiteral("/demo/PC/Docs/") + path, base + relative, relative, md5Of(content), revision,
              kServerModified, kServerModified - 100, content.size());
    item.setRevision(revision);
    item.setQueueId(QStringLiteral("restore-1"));
    return item;
}

// The intervals shortened so that time-outs and retries run in milliseconds.
inline PDownload::DownloadTiming fastTiming()
{
    PDownload::DownloadTiming timing;
    timing.tickMs = 5;
    timing.progressMs = 20;
    timing.restartDelayMs = 10;
    timing.inactivityCheckMs = 50;
    // Long enough for a busy machine's first reply, short beside the stall fault.
    timing.inactivityLimitMs = 2500;
    timing.setTimeRetryMs = 10;
    return timing;
}

// A target folder below the test root whose path holds a blank and a hidden folder.
class TargetFolder
{
public:
    TargetFolder() : m_dir(parent() + QStringLiteral("/restore here-XXXXXX")) {}
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

private:
    static QString parent()
    {
        const QString folder = testTempRoot() + QStringLiteral("/.dl tests");
        QDir().mkpath(folder);
        return folder;
    }
    QTemporaryDir m_dir;
};

}
