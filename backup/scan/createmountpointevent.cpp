/*
 * Takes a folder from its raw path to a registered backup folder in two stages, each leaving its
 * result in m_code and m_message. The constructor canonicalises the path, and validate() puts it
 * through the free functions here, which compare it as plain text with the caller's lists.
 * startNetwork() then starts the request before it inserts the row, and finishedNetwork() settles
 * the two results, taking the row back when the service refused. startNetwork() does not repeat
 * the checks, so code() has to be read first.
 */
#include "createmountpointevent.h"

#include "netcreatemountpoint.h"
#include "serviceurls.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "pndao.h"
#include "pnmpl.h"
#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "plog.h"
#include "sysinfo/folderpresence.h"
#include "sysinfo/mounttable.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace {

auto *createLog = plog::logger("CMPE");

// A name the service keeps for itself.
const QString kReservedName = QStringLiteral("ba837206-c82e-450b-9845-c7d48f99583d");
const QString kInvalidCsid = QStringLiteral("Invalid CSID");

bool containsIgnoringCase(const QStringList &list, const QString &text)
{
    for (const QString &entry : list) {
        if (entry.compare(text, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isDrive(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/?$"));
    return drive.match(path).hasMatch();
}

// The path and every path above it, down to its first component.
QStringList ancestorList(const QString &path)
{
    QStringList list{path};
    QString current = path;
    for (;;) {
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        // "/a/b" gives "/a/b" and "/a": a slash at 0 is the leading one, and cutting there would
        // add an empty text. With no slash left, "D:/x" ends at "D:".
        if (slash <= 0)
            break;
        current = current.left(slash);
        list << current;
    }
    return list;
}

}

QString canonicalFolderPath(const QString &path)
{
    // Trailing separators go first too: "link/" names the folder behind the link, not the link.
    const auto chopped = [](QString text) {
        while (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\')))
            text.chop(1);
        return text;
    };
    const QString bare = chopped(path);
    const QFileInfo info(bare);
    // Only the last component is followed; a link further up stays in the path. The target is
    // chopped too, or a link to "/" would keep its slash.
    return info.isSymLink() ? chopped(info.symLinkTarget()) : bare;
}

QString mountpointNameFromPath(const QString &path, const QStringList &existingPaths,
                               const QStringList &existingNames)
{
    // Needs a path without a trailing slash, as its last section would be empty. "//host/share"
    // gives "share".
    QString name = isDrive(path) ? path.left(path.indexOf(QLatin1Char(':'))) : path.section(QLatin1Char('/'), -1);
    if (containsIgnoringCase(existingPaths, path))
        return {};
    if (containsIgnoringCase(existingNames, name)) {
        // The number goes on the original name, not on the last candidate: with "docs" and "docs1"
        // taken, the result is "docs2".
        for (int number = 1;; ++number) {
            const QString candidate = name + QString::number(number);
            if (!containsIgnoringCase(existingNames, candidate)) {
                name = candidate;
                break;
            }
        }
    }
    if (name.compare(kReservedName, Qt::CaseInsensitive) == 0)
        return {};
    return name;
}

// Whole components are compared, so "/home/ab" does not clash with "/home/a". Of several clashes
// the first in list order is returned, not the nearest.
QString conflictingMountpointPath(const QString &path, const QStringList &existingPaths)
{
    const QStringList ancestors = ancestorList(path);
    const bool chosenIsNetwork = path.startsWith(QLatin1String("//"));
    for (const QString &existing : existingPaths) {
        if (ancestors.contains(existing))
            return existing;
        if (chosenIsNetwork && !existing.startsWith(QLatin1String("//")))
            continue;
        if (ancestorList(existing).contains(path))
            return existing;
    }
    return {};
}

QString excludingFolderRule(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QString folder = QDir::cleanPath(path);
    for (const ExcludeRule &rule : PNDAO::selectExcludes()) {
        if (!rule.active || rule.type != QLatin1String("path") || rule.string.isEmpty())
            continue;
        const QString excluded = QDir::cleanPath(rule.string);
        if (isAtOrBelowPath(excluded, folder))
            return excluded;
    }
    return {};
}

createMountpointEvent::createMountpointEvent(const QString &path, bool hasNetworkFolder, const QString &shareHost,
                                             const QStringList &existingPaths, const QStringList &existingNames,
                                             QObject *parent)
    : QObject(parent),
      m_path(canonicalFolderPath(path)),
      m_existingPaths(existingPaths),
      m_existingNames(existingNames),
      m_hasNetworkFolder(hasNetworkFolder),
      m_shareHost(shareHost)
{
    // Nobody can be connected to a signal yet, so a refusal shows only in code() and message().
    // The existing paths must come in the form canonicalFolderPath() gives, or a clash can go
    // unnoticed.
    validate();
    m_delayedReturn.setSingleShot(true);
    m_delayedReturn.setInterval(kDelayedReturnMs);
    connect(&m_delayedReturn, &QTimer::timeout, this, &createMountpointEvent::delayedReturnTimeout);
}

createMountpointEvent::~createMountpointEvent()
{
    // The request has no parent, so one still in flight is freed here; otherwise the pointer is
    // null.
    delete m_request;
}

bool createMountpointEvent::fail(createError code, const QString &message)
{
    m_code = code;
    m_message = message;
    return false;
}

// The order decides which code is reported. A folder already in the backup gets no name and ends
// as NameConflict before the path test; a folder inside it can reach that test and end as
// PathConflict.
void createMountpointEvent::validate()
{
    const bool skipHidden = PNSettings::instance()->includeHidden() || m_path.isEmpty() || m_path.startsWith(QLatin1String("//"))
        || m_path.startsWith(QLatin1String("\\\\")) || isDrive(m_path);
    if (!skipHidden && hasHiddenAncestor(m_path)) {
        fail(HiddenParent, tr("Hidden parent"));
        return;
    }

    m_name = mountpointNameFromPath(m_path, m_existingPaths, m_existingNames);
    // The root folder ends here as well: its canonical path is empty and yields no name.
    if (m_name.isEmpty()) {
        fail(NameConflict, tr("Conflicting name %1").arg(wl_tovena::instance()->productName()));
        return;
    }
    createLog->trace(QStringLiteral("Mp name from path %1 - %2"), m_name, m_path);
    // Measured with its number: a 63-character name that needed a "1" comes to 64 and is refused.
    if (m_name.size() >= kMaxNameLength) {
        fail(NameTooLong, tr("The folder name can only be 64 characters long"));
        return;
    }
    if (Platform::isOnOpticalDisc(m_path)) {
        fail(ReadOnlyDrive, tr("Cannot backup a readonly drive"));
        return;
    }
    // A folder inside an excluded folder (the system's own folders, /tmp, /var ... among
    // them) would be accepted and then never scanned.
    const QString excludedBy = excludingFolderRule(m_path);
    if (!excludedBy.isEmpty()) {
        fail(ExcludedFolder, tr("The folder lies in %1, which is excluded from backup").arg(excludedBy));
        return;
    }
    const QString conflict = conflictingMountpointPath(m_path, m_existingPaths);
    if (!conflict.isEmpty()) {
        fail(PathConflict, tr("The path is in conflict with %1").arg(conflict));
        return;
    }

    m_isNetwork = isNetworkPath(m_path);
    if (m_isNetwork) {
        const QString host = networkPathHost(m_path);
        createLog->trace(QStringLiteral("Mountpoint is non-local %1 @ %2"), m_path, host);
        const bool business = Pelto::ApplicationState::accountInfo().isBusiness();
        // The first network folder may come from any host; later ones must share it, without
        // regard to case, unless the account is a business one. startNetwork() writes m_shareHost
        // into the row.
        if (m_hasNetworkFolder && !business && host.compare(m_shareHost, Qt::CaseInsensitive) != 0) {
            createLog->error(QStringLiteral("Ip's conflict %1 != %2"), host, m_shareHost);
            fail(SecondNetworkDevice, tr("Can only add folders from a single network device"));
        } else {
            m_shareHost = host;
        }
    }
    m_isReady = true;
}

void createMountpointEvent::startNetwork()
{
    if (m_request)
        return;
    m_request = new netCreateMountpoint;
    m_request->setNetworkAccessManager(m_manager);
    m_request->setName(m_name);
    connect(m_request, &netCreateMountpoint::restoring, this, &createMountpointEvent::restoring);
    connect(m_request, &netCreateMountpoint::finished, this, &createMountpointEvent::finishedNetwork);

    const QString url = deviceUrl(QString()) + QLatin1Char('/') + mountpointPathPart(m_name, QString(), QString());
    // The text has to be percent-encoded by now: fromEncoded() keeps its escapes, and toLatin1()
    // would lose characters outside Latin-1.
    m_request->setUrl(QUrl::fromEncoded(url.toLatin1()));

    PNMPL row(m_name, m_path, PNSettings::instance()->devName());
    // The file system that holds it now: should another hold its path later (its drive
    // unplugged), the folder is absent rather than emptied.
    row.setMountIdentity(Platform::mountIdentityOf(m_path));
    row.setSynced(true);
    row.setStatus(false);
    if (m_isNetwork) {
        row.setType(QStringLiteral("network"));
        row.setIp(m_shareHost);
        createLog->trace(QStringLiteral("Set mountpoint type : Network @ %1"), m_shareHost);
    } else {
        row.setType(QStringLiteral("normal"));
        createLog->trace(QStringLiteral("Set mountpoint type : Normal"));
    }

    // No row exists yet, so none has to be taken back. Clearing m_request lets a later call try
    // again; this branch emits no finished(), so the caller reads code() on return.
    if (!m_request->startSlot()) {
        fail(NetworkFailed, m_request->errorText());
        m_request->deleteLater();
        m_request = nullptr;
        return;
    }
    // Written before the service answers, as the folder list expects to find it.
    if (PNDAO::insertMountpoint(row)) {
        m_code = Success;
        m_id = row.id();
    } else {
        fail(DatabaseFailed, tr("DatabaseError"));
    }
}

void createMountpointEvent::finishedNetwork()
{
    if (!m_request)
        return;
    // Tested before the reply, or a success on the service would overwrite this failure with
    // Success.
    if (m_code == DatabaseFailed) {
        // The service has the folder but this computer has no row: still a failure.
        createLog->error(QStringLiteral("Backup folder %1 created without its row: %2"), m_name,
                         m_request->errorText());
    } else if (m_request->isFailed()) {
        m_message = m_request->errorText();
        m_code = m_message.endsWith(kInvalidCsid) ? InvalidCsid : NetworkFailed;
        // The row was written for the folder list while the service was asked; a folder the
        // service did not take is no backup folder.
        forgetRow();
    } else {
        createLog->trace(QStringLiteral("No error"));
        m_code = Success;
        m_message = m_request->errorText();
    }
    // Deferred, because this slot runs inside the request's own signal. The pointer is cleared
    // before finished() goes out, so a handler finds no request in flight.
    m_request->deleteLater();
    m_request = nullptr;
    emit finished();
}

void createMountpointEvent::setOutcome(createError code, const QString &message, qint64 id)
{
    m_code = code;
    m_message = message;
    m_id = id;
}

void createMountpointEvent::forgetRow()
{
    if (m_id < 0)
        return;
    // Read again by id: the row can have gone while the service was asked.
    PNMPL row = PNDAO::selectMountpointById(m_id);
    if (row.isValid() && !PNDAO::removeMountpoint(row))
        createLog->error(QStringLiteral("Could not remove the row of the backup folder %1 that was not created"),
                         m_name);
    m_id = -1;
}

void createMountpointEvent::restartDelayedReturn()
{
    // Starting a running timer begins the second anew: calls at 0 and 600 ms give one finished()
    // at about 1600 ms.
    m_delayedReturn.start();
}

void createMountpointEvent::delayedReturnTimeout()
{
    emit finished();
}
