// Path-case and user-name repair of the sync state: a local root not spelled as the file
// system spells it, or a user name in the remote root not in lower case, is rewritten in
// the state row and in every folder and file row, in one transaction.
#include "psyncdatabase.h"

#include "plog.h"
#include "syncfilesystem.h"

#include <QSqlError>

#include <vector>

namespace PDao {

namespace {

// The path with `oldRoot` at its start replaced by `newRoot`; other paths unchanged. Only
// the prefix moves: a user name that also occurs further down the path stays as it is.
QString rebasedPrefix(const QString &path, const QString &oldRoot, const QString &newRoot)
{
    if (path == oldRoot)
        return newRoot;
    if (isSubPath(oldRoot, path))
        return newRoot + path.mid(oldRoot.size());
    return path;
}

// The remote root's user-name element ("MyUser" of /MyUser/Laptop/Sync).
QString userElement(const QString &remoteRoot)
{
    return remoteRoot.section(QLatin1Char('/'), 1, 1);
}

}

bool PSyncDatabase::replaceCurrentState(const QString &localRoot, const QString &remoteRoot, const char *insertMessage)
{
    const PSync::PSyncState *old = currentState();
    PSync::PSyncState replacement = PSync::PSyncState::create(old->identifier(), localRoot, remoteRoot);
    replacement.setStatus(old->status());
    if (!dropStates() || !insertState(replacement)) {
        syncDbLog()->error(QString::fromLatin1(insertMessage), localRoot);
        return false;
    }
    return loadState(false);
}

bool PSyncDatabase::repairRows(const QString &localRoot, const QString &remoteRoot, const char *insertMessage,
                               const std::function<void(PSync::PSyncFolder &)> &folderChange,
                               const std::function<void(PSync::PSyncFile &)> &fileChange)
{
    // The old row stays until the new one is in: a failed insert must not leave the store
    // without a state, which would make the next start ask for a new set-up.
    const bool began = m_db.transaction();
    if (!replaceCurrentState(localRoot, remoteRoot, insertMessage)) {
        if (began)
            m_db.rollback();
        loadState(false);
        return false;
    }
    const QList<PSync::PSyncFolder> folders = getAllFolderRecords();
    for (PSync::PSyncFolder folder : folders) {
        folderChange(folder);
        if (!updateFolder(folder))
            syncDbLog()->error("unable to update folder for fixstate %1", folder.localPath);
    }
    std::vector<PSync::PSyncFile> files;
    forEachFile([&files](const PSync::PSyncFile &file) {
        files.push_back(file);
        return true;
    });
    for (PSync::PSyncFile &file : files) {
        fileChange(file);
        if (!updateFile(file))
            syncDbLog()->error("unable to update file for fixstate %1", file.localPath);
    }
    if (began && !m_db.commit()) {
        syncDbLog()->error("Unable to commit the repair %1", m_db.lastError().text());
        m_db.rollback();
        loadState(false);
        return false;
    }
    return true;
}

bool PSyncDatabase::checkStateCase()
{
    const PSync::PSyncState *state = currentState();
    if (!state->isValid())
        return true;
    if (isPathCaseCorrect(state->localPath()))
        return true;
    syncDbLog()->warn("Bad case for state");
    return false;
}

bool PSyncDatabase::fixStateCase()
{
    const PSync::PSyncState *state = currentState();
    if (!state->isValid())
        return true;
    const QString oldRoot = state->localPath();
    const QString newRoot = actualPathCase(oldRoot);
    const QString remoteRoot = state->remotePath();
    syncDbLog()->trace("Fixing bad case for state %1 >> %2", oldRoot, newRoot);
    return repairRows(
        newRoot, remoteRoot, "Unable to insert state for fixstate : %1",
        [&](PSync::PSyncFolder &folder) {
            if (folder.basePath == oldRoot)
                folder.setBasePath(newRoot);
            const QFileInfo target(rebasedPrefix(folder.localPath, oldRoot, newRoot));
            folder.setNewPath(target);
            folder.applyNewPath(target, newRoot, remoteRoot);
        },
        [&](PSync::PSyncFile &file) { file.setLocalPath(rebasedPrefix(file.localPath, oldRoot, newRoot)); });
}

bool PSyncDatabase::checkUsernameCase()
{
    const PSync::PSyncState *state = currentState();
    if (!state->isValid())
        return true;
    const QString user = userElement(state->remotePath());
    if (user == user.toLower())
        return true;
    syncDbLog()->trace("%1 != %2", user, user.toLower());
    return false;
}

bool PSyncDatabase::setUsernameToLowerCase()
{
    const PSync::PSyncState *state = currentState();
    if (!state->isValid())
        return true;
    const QString oldRemote = state->remotePath();
    const QString user = userElement(oldRemote);
    const QString newRemote = QString(oldRemote).replace(user, user.toLower());
    const QString localRoot = state->localPath();
    syncDbLog()->trace("Fixing bad case for username %1 >> %2", oldRemote, newRemote);
    return repairRows(
        localRoot, newRemote, "Unable to insert state for setUsernameToLowerCase : %1",
        [&](PSync::PSyncFolder &folder) {
            folder.setRemotePath(rebasedPrefix(folder.remotePath, oldRemote, newRemote));
            syncDbLog()->trace("Updated folder %1", folder.remotePath);
        },
        [&](PSync::PSyncFile &file) {
            file.setRemotePath(rebasedPrefix(file.remotePath, oldRemote, newRemote));
            syncDbLog()->trace("Updated file %1", file.remotePath);
        });
}

}
