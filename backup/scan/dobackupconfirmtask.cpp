/*
 * Runs the device check as a chain of child tasks with the progress database as the link between
 * them. start() only queues _start(), which reads the folders, opens the database and asks for the
 * old file records to be cleared; the filesCleared signal then leads into _cleared(), which lines
 * up the steps and starts them. Finished steps come back through handleChild(): it stores the
 * entry of a folder check that succeeded, and the report step later reads those rows to decide
 * whether it may post. Rows that are not completed stay in the file for a later run.
 */
#include "dobackupconfirmtask.h"

#include "backupconfirmdb.h"
#include "dobackupconfirmmountpointtask.h"
#include "pndao.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "reuploadtask.h"
#include "syncfilesystem.h"
#include "taskconfig.h"

#include "plog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QSet>
#include <QThread>
#include <QUrl>

namespace PFTP {

namespace {

auto *checkLog = plog::logger("PFTPDOBC");
auto *reportLog = plog::logger("DBCRT");

// The two requests of a check share this path and differ in the last part: getInfo ahead of the
// folder checks, storeTaskStats after them.
QUrl deviceCheckTaskUrl(const QString &operation)
{
    return serviceUrl(serverTaskBase(), {QStringLiteral("opin"), QStringLiteral("tasks"), taskConfig().user,
                                         QStringLiteral("DEVICE_CHECK"), operation});
}

// A header value holds nothing but printable ASCII: the JSON escapes control characters
// itself, and every other character outside ASCII becomes a \u escape.
QByteArray asciiJson(const QByteArray &json)
{
    const QString text = QString::fromUtf8(json);
    QByteArray out;
    out.reserve(json.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            out += char(c.unicode());
        else
            out += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    return out;
}

}

QByteArray deviceCheckJson(const QJsonArray &mountpoints)
{
    // QJsonObject sorts its keys, so the text begins with "device" whatever the order written
    // here.
    const QJsonObject head{{QStringLiteral("username"), taskConfig().user},
                           {QStringLiteral("device"), RequestIdentity::current().deviceName()},
                           {QStringLiteral("mountpoints"), mountpoints}};
    return QJsonDocument(head).toJson(QJsonDocument::Compact);
}

DoBackupConfirmTask::DoBackupConfirmTask(const QString &token, QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(token, manager, parent),
      m_database(std::make_unique<BackupConfirmDb>(dataFolderPath())),
      m_thread(std::make_unique<QThread>())
{
    // Qt can queue an argument to another thread only if its type is registered.
    qRegisterMetaType<PNMPL>("PNMPL");
    qRegisterMetaType<QList<BackupConfirmDbFile>>("QList<BackupConfirmDbFile>");
}

DoBackupConfirmTask::~DoBackupConfirmTask()
{
    // The steps use the database: they go first.
    qDeleteAll(m_steps);
    // A deleted step has left this object's child list, so the QObject destructor does not delete
    // it a second time.
    m_steps.clear();
    stopDatabase();
    // The database before its thread object.
    m_database.reset();
    m_thread.reset();
}

void DoBackupConfirmTask::stopDatabase()
{
    // With no folders the thread was never started, and there is nothing to close or wait for.
    if (m_thread->isRunning()) {
        // The close has to come before quit(): once the thread's event loop has ended, no queued
        // call reaches the database there.
        m_database->close();
        m_thread->quit();
        if (!m_thread->wait(kThreadStopTimeoutMs))
            checkLog->error("Database thread did not stop");
    }
}

QString DoBackupConfirmTask::name() const
{
    // The count is 0 until _start() has read the folders.
    return QStringLiteral("Confirming %1 mountpoints").arg(m_folderCount);
}

bool DoBackupConfirmTask::start()
{
    beginRun();
    if (!isSane())
        return false;
    // Queued, so start() returns before the folders are read or the database is opened.
    return QMetaObject::invokeMethod(this, "_start", Qt::QueuedConnection);
}

void DoBackupConfirmTask::_start()
{
    const QList<PNMPL> folders = PNDAO::selectMountpoints();
    m_folderCount = folders.size();
    // No folders counts as success, and neither the database nor the service is asked.
    if (folders.isEmpty()) {
        succeed(true);
        completeLater();
        return;
    }

    // The connection is opened on the database's own thread, where all its statements run.
    if (!m_thread->isRunning()) {
        m_thread->start(QThread::InheritPriority);
        m_database->moveToThread(m_thread.get());
    }
    if (!m_database->open()) {
        fail(QStringLiteral("Unable to open database %1").arg(m_database->errorText()));
        completeLater();
        return;
    }
    // A check that was cut short may have left a million records: they are deleted on the
    // database's thread while this one (the GUI thread) goes on.
    m_folders = folders;
    // The database lives on another thread, so _cleared() runs from this thread's event loop; the
    // unique connection keeps one signal from running it twice.
    connect(m_database.get(), &BackupConfirmDb::filesCleared, this, &DoBackupConfirmTask::_cleared,
            Qt::UniqueConnection);
    // If the call cannot be queued, no filesCleared will answer it and nothing else would end the
    // task, so it fails here.
    if (!QMetaObject::invokeMethod(m_database.get(), "clearFilesAndAnswer", Qt::QueuedConnection)) {
        fail(QStringLiteral("Unable to clear database"));
        completeLater();
    }
}

void DoBackupConfirmTask::_cleared(bool ok)
{
    // One answer per run: left connected, a later filesCleared would build a second set of steps.
    disconnect(m_database.get(), &BackupConfirmDb::filesCleared, this, &DoBackupConfirmTask::_cleared);
    if (!ok)
        checkLog->warn("Unable to clear files %1", m_database->errorText());
    const QList<PNMPL> folders = m_folders;
    QSet<int> current;
    for (const PNMPL &folder : folders)
        current.insert(int(folder.id()));
    // Rows of folders that no longer exist go first. With folders 3 and 5 and rows 3, 4 and 5, row
    // 4 is removed; left uncompleted, it would never be checked again and would hold back the
    // report in every later run.
    for (const MountpointEntry &entry : m_database->entries()) {
        if (current.contains(entry.mountpointId))
            continue;
        checkLog->trace("It seems like %1 was deleted between sessions", entry.path);
        if (!m_database->removeEntry(entry))
            checkLog->warn("unable to clear deleted mp %1 -- %2", entry.path, m_database->errorText());
    }

    m_steps.clear();
    // The names of all folders are sent, also of those already completed. With A completed, B
    // initial and C without a row, the steps are GetInfo, B, C and the report; the report must be
    // last because it reads what the folder checks stored.
    m_steps << new DoBackupConfirmGetInfo(folders, networkAccessManager(), this);
    for (const PNMPL &folder : folders) {
        MountpointEntry entry = m_database->entryForMountpoint(int(folder.id()));
        if (entry.state == QLatin1String(MountpointEntry::kCompleted))
            continue;
        // kInvalid is taken as "no row yet": a fresh entry is stored before the check is queued,
        // so that updateEntry() has a row to change afterwards. If the insert fails, the folder
        // gets no check in this run.
        if (entry.state == QLatin1String(MountpointEntry::kInvalid)) {
            entry = MountpointEntry(int(folder.id()), folder.name(), folder.path());
            if (!m_database->insertEntry(entry)) {
                checkLog->error("Unable to add new bcs");
                continue;
            }
            checkLog->trace("Added to bcs %1", folder.name());
        } else if (entry.state != QLatin1String(MountpointEntry::kInitial)) {
            // A row in a state other than these three gets no check either.
            continue;
        }
        m_steps << new DoBackupConfirmMountpointTask(m_database.get(), folder, networkAccessManager(), entry, this);
    }
    m_steps << new DoBackupConfirmReportTask(m_database.get(), networkAccessManager(), this);

    checkLog->trace("Starting confirm of %1 mountpoints", m_folderCount);
    if (!startChildren(m_steps)) {
        // first() is valid: the list holds at least GetInfo and the report.
        checkLog->error("unable to start task %1", m_steps.first()->name());
        announceCompleted();
    }
}

bool DoBackupConfirmTask::handleChild(PftpTask *child)
{
    if (auto *folderCheck = qobject_cast<DoBackupConfirmMountpointTask *>(child)) {
        // Only a successful check is written back here. A failed one is logged, and a row still in
        // its initial state is picked up again by the next run.
        if (folderCheck->isSuccess()) {
            if (!m_database->updateEntry(folderCheck->entry()))
                checkLog->warn("Unable to update bs %1", m_database->errorText());
            checkLog->trace("Completed %1", folderCheck->name());
        } else {
            checkLog->error("Error confirming %1", folderCheck->errorString());
        }
        if (!folderCheck->next())
            checkLog->trace("Completed last mountpoint");
        return true;
    }
    if (qobject_cast<DoBackupConfirmReportTask *>(child)) {
        checkLog->trace("Completed %1", child->name());
        bool allCompleted = true;
        // The loop does not stop at the first open folder, so that each one is logged.
        for (const MountpointEntry &entry : m_database->entries()) {
            if (!entry.isCompleted()) {
                allCompleted = false;
                checkLog->trace("%1 is not completed. Deferring reporting til done", entry.name);
            }
        }
        if (allCompleted) {
            // The connection is closed before its file is removed. With the file gone, the next
            // check starts without stored progress and takes every folder again.
            const QString file = m_database->filePath();
            m_database->close();
            removeFileForced(file);
        }
        // The task succeeds even with folders still open: their rows are kept, and the report
        // waits for a later run.
        succeed(true);
        return true;
    }
    return true;
}

void DoBackupConfirmTask::registerClientTask()
{
    // The key is the task name the service assigns, the same word that stands in the request path.
    clientTaskHandlers().insert(QStringLiteral("DEVICE_CHECK"),
                                [](const QString &token, QNetworkAccessManager *manager, PftpTask *parent) -> PftpTask * {
                                    return new DoBackupConfirmTask(token, manager, parent);
                                });
}

DoBackupConfirmGetInfo::DoBackupConfirmGetInfo(const QList<PNMPL> &folders, QNetworkAccessManager *manager,
                                               QObject *parent)
    : PftpTask(manager, parent), m_folders(folders)
{
}

bool DoBackupConfirmGetInfo::start()
{
    beginRun();
    if (!isSane())
        return fail(QStringLiteral("insane"));
    const QUrl url = deviceCheckTaskUrl(QStringLiteral("getInfo"));
    QNetworkRequest request(url);
    if (!url.isValid() || !addTaskHeaders(request))
        return fail(QStringLiteral("Unable to prepare http request"));
    QJsonArray names;
    for (const PNMPL &folder : qAsConst(m_folders))
        names.append(folder.name());
    // A GET carries no body here, so the names travel in a header and need the ASCII form.
    request.setRawHeader("x-client-mountpoint-list", asciiJson(deviceCheckJson(names)));
    request.setTransferTimeout(DoBackupConfirmMountpointTask::transferTimeout());
    QNetworkReply *reply = networkAccessManager()->get(request);
    // A reply that is not running counts as a failed start. It is deleted here because
    // _finished(), which is not connected yet, will not see it.
    if (!reply->isRunning()) {
        reply->deleteLater();
        return fail(QStringLiteral("Could not start http request"));
    }
    connect(reply, &QNetworkReply::finished, this, &DoBackupConfirmGetInfo::_finished);
    logRequest(reply);
    return true;
}

void DoBackupConfirmGetInfo::_finished()
{
    // Only the reply's error status decides; this handler reads nothing from the body.
    concludeReply(senderReply(), [this](QNetworkReply *reply) {
        if (reply->error() == QNetworkReply::NoError)
            succeed(true);
        else
            failFromReply(reply);
    });
}

DoBackupConfirmReportTask::DoBackupConfirmReportTask(BackupConfirmDb *database, QNetworkAccessManager *manager,
                                                     QObject *parent)
    : PftpTask(manager, parent), m_database(database)
{
}

bool DoBackupConfirmReportTask::start()
{
    beginRun();
    if (!isSane())
        return fail(QStringLiteral("Insane"));
    const QList<BackupConfirmEntry> entries = m_database->entries();
    for (const BackupConfirmEntry &entry : entries) {
        // One open folder is enough to refuse. The refusal arrives as a failed step after a start
        // that returned true, unlike the request errors below, which make start() itself fail.
        if (!entry.isCompleted()) {
            fail(QStringLiteral("Not all mountpoints have completed"));
            completeLater();
            return true;
        }
    }
    QJsonArray items;
    for (const BackupConfirmEntry &entry : entries)
        items.append(entry.reportItem());
    const QByteArray json = deviceCheckJson(items);
    reportLog->trace("JSON ALL %1", QString::fromUtf8(json));
    // An empty list can also come from a failed query, so the database's error is logged; the
    // report is still posted, with an empty "mountpoints" array.
    if (entries.isEmpty()) {
        const QString error = m_database->errorText();
        if (!error.isEmpty())
            reportLog->warn("Wat %1", error);
    }

    const QUrl url = deviceCheckTaskUrl(QStringLiteral("storeTaskStats"));
    QNetworkRequest request(url);
    if (!url.isValid() || !addTaskHeaders(request))
        return fail(QStringLiteral("Unable to prepare http request"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(DoBackupConfirmMountpointTask::transferTimeout());
    // The value is encoded: "&", "=", "+" or "%" in a folder name stay part of the JSON.
    const QByteArray body = "stats=" + QUrl::toPercentEncoding(QString::fromUtf8(json));
    QNetworkReply *reply = networkAccessManager()->post(request, body);
    if (!reply->isRunning()) {
        reply->deleteLater();
        return fail(QStringLiteral("Could not start http request"));
    }
    connect(reply, &QNetworkReply::finished, this, &DoBackupConfirmReportTask::_finished);
    logRequest(reply);
    return true;
}

void DoBackupConfirmReportTask::_finished()
{
    concludeReply(senderReply(), [this](QNetworkReply *reply) {
        if (reply->error() == QNetworkReply::NoError) {
            succeed(true);
            return;
        }
        // peek() leaves the bytes in the reply, so failFromReply() can still read them.
        reportLog->trace("Err %1", QString::fromUtf8(reply->peek(reply->bytesAvailable())));
        failFromReply(reply);
    });
}

}
