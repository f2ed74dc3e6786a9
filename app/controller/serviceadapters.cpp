#include "serviceadapters.h"

#include "components.h"

#include "dobackupconfirmtask.h"
#include "pbackupscheduler.h"
#include "pscanmanager.h"
#include "deletemountpointtask.h"
#include "reuploaddotask.h"
#include "reuploadtask.h"
#include "startuptasks.h"
#include "pexcludelist.h"
#include "puploader.h"
#include "puploadmodel.h"
#include "thequeue.h"

#include "pndao.h"
#include "plog.h"

#include <QFileInfo>
#include <QVariant>

namespace {

class LocalMountpointsAdapter : public PFTP::LocalMountpoints
{
public:
    QList<PFTP::MountpointRow> all() override
    {
        QList<PFTP::MountpointRow> rows;
        for (const PNMPL &mpl : PNDAO::selectAllMountpoints())
            rows.append({mpl.name(), mpl.path(), mpl.type(), mpl.ip(), QVariant::fromValue(mpl)});
        return rows;
    }

    bool update(const PFTP::MountpointRow &row) override
    {
        if (!row.handle.canConvert<PNMPL>())
            return false;
        PNMPL mpl = row.handle.value<PNMPL>();
        mpl.setType(row.type);
        mpl.setIp(row.ip);
        return PNDAO::updateMountpoint(mpl);
    }

    void loadIntoUploadQueue() override
    {
        // The queue builds the folders' masters on its own (engine) thread.
        TheQueue *queue = uploadQueueInstance();
        if (!queue || !QMetaObject::invokeMethod(queue, "loadMountpoints", Qt::QueuedConnection))
            plog::logger("Backup")->error("Backup folders not handed to the upload queue");
    }
};

class MountpointDeletionAdapter : public PFTP::MountpointDeletionStore
{
public:
    Row mountpointByName(const QString &name) override
    {
        const PNMPL mpl = PNDAO::selectMountpointByName(name);
        // A row without a path would put every absolute exclusion rule "below" it.
        return Row{mpl.id() >= 0 && !mpl.path().isEmpty(), mpl.id(), mpl.name(), mpl.path()};
    }

    TreeResult removeFolderTree(const QString &path) override
    {
        // The key a folder row built from the path carries; the folder itself may be gone
        // from disk by now.
        const PNDFolder root = PNDAO::selectFolderByHash(PNDFolder::pathHash(QFileInfo(path).absoluteFilePath()));
        if (!root.isValid())
            return NoTree;
        // The folder's file rows go right after by backup-folder id, in one statement.
        qint64 files = 0;
        qint64 bytes = 0;
        return PNDAO::removeFolderRecursive(root, files, bytes, -1, false) ? TreeRemoved : TreeFailed;
    }

    bool removeQueuedFiles(qint64 id) override { return PNDAO::removeQueuedFilesForMountpoint(id); }
    bool removeFiles(qint64 id) override { return PNDAO::removeFilesForMountpoint(id); }

    bool removeMountpoint(qint64 id) override
    {
        // The removal announces the whole row, whose path the upload queue purges by.
        PNMPL row;
        row.setId(id);
        for (const PNMPL &mpl : PNDAO::selectAllMountpoints()) {
            if (mpl.id() == id) {
                row = mpl;
                break;
            }
        }
        return PNDAO::removeMountpoint(row);
    }

    QStringList pathExclusions() override
    {
        QStringList paths;
        for (const ExcludeRule &rule : PNDAO::selectExcludes()) {
            if (rule.type == QLatin1String("path"))
                paths.append(rule.string);
        }
        return paths;
    }

    void removePendingExclusion(const QString &path) override { PExcludeList::instance()->removeExclusion(path); }

    void commitExclusions() override
    {
        QMetaObject::invokeMethod(PExcludeList::instance(), "commitChanges", Qt::QueuedConnection);
    }

    void mountpointDeleted(const QString &name, const QString &path) override
    {
        if (PBackupScheduler *scheduler = backupSchedulerInstance())
            scheduler->mountPointDeleted(name, path);
    }

    QList<QObject *> components() override
    {
        const QList<QObject *> all{scanManagerInstance(), uploadQueueInstance(), uploaderInstance()};
        QList<QObject *> parts;
        for (QObject *part : all) {
            if (part)
                parts.append(part);
        }
        return parts;
    }
};

LocalMountpointsAdapter s_localMountpoints;
MountpointDeletionAdapter s_mountpointDeletion;

}

namespace Pelto {

void installServiceAdapters()
{
    PFTP::setLocalMountpoints(&s_localMountpoints);
    PFTP::setMountpointDeletionStore(&s_mountpointDeletion);
    PFTP::setChecksumLookup(&localPathForChecksum);
    PFTP::DoBackupConfirmTask::registerClientTask();
}

PFTP::LocalMountpoints *localMountpointsAdapter()
{
    return &s_localMountpoints;
}

PFTP::MountpointDeletionStore *mountpointDeletionAdapter()
{
    return &s_mountpointDeletion;
}

namespace {

PNFLq tableRow(const PFTP::ReuploadRow &row)
{
    PNFLq file{QFileInfo(row.path)};
    file.setProgress(row.progress);
    return file;
}

}

void connectReuploadRows(PFTP::ReUploadTask *task, PUpload::PUploadModel *model)
{
    if (!task || !model)
        return;
    QObject::connect(task, &PFTP::ReUploadTask::addDownload, model,
                     [model](const PFTP::ReuploadRow &row) { model->addDownload(tableRow(row)); });
    QObject::connect(task, &PFTP::ReUploadTask::updatedUpload, model, [model](const PFTP::ReuploadRow &row, int action) {
        model->updatedUpload(tableRow(row), PUpload::UploadFileAction(action));
    });
    QObject::connect(task, &PFTP::ReUploadTask::removeDownload, model,
                     [model](const PFTP::ReuploadRow &row) { model->removeDownload(tableRow(row)); });
}

QString localPathForChecksum(const QString &checksum)
{
    const QString path = PNDAO::selectPathByChecksum(checksum);
    return path.isEmpty() ? syncPathForChecksum(checksum) : path;
}

}
