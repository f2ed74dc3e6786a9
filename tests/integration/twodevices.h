// What the two-device suites read and wait for: the trees of the devices and of the service,
// each file by its MD5 (QCryptographicHash here, the service's store by the sqlite3 command
// line), the versions that are kept somewhere (live, in a device's trash, or among the
// service's revisions), the point where all agree and stay so, and the next confirmation,
// which must find nothing to do.
#pragma once

#include "../common/localservice.h"
#include "../common/sqlitecli.h"
#include "../common/syncfolderfiles.h"
#include "../common/testfiles.h"
#include "syncdevices.h"
#include "synctrees.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <functional>

namespace TwoDevices {

using synctrees::knownFiles;
using synctrees::serviceTree;

inline QString md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

inline QString md5OfBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// "relative md5" per file and "relative/" per folder below `root`, sorted; only below
// `prefix`, without what `skip` names.
inline QStringList treeBelow(const QString &root, const QString &prefix = QString(),
                             const std::function<bool(const QString &)> &skip = {})
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        const bool folder = it.fileInfo().isDir();
        if (!(folder ? relative + QLatin1Char('/') : relative).startsWith(prefix) || (skip && skip(relative)))
            continue;
        if (folder)
            lines.append(relative + QLatin1Char('/'));
        else
            lines.append(relative + QLatin1Char(' ') + md5Of(path));
    }
    lines.sort();
    return lines;
}

inline QStringList treeOf(const SyncDevice &device, const QString &prefix = QString(),
                          const std::function<bool(const QString &)> &skip = {})
{
    return treeBelow(device.viewRoot(), prefix, skip);
}

// Every MD5 the service holds in the user's sync folder, of live or deleted items, in any
// revision: what a client sent it is kept there.
inline QSet<QString> serviceRevisionMd5s(const LocalService &service, const QString &user)
{
    QString name = user;
    name.replace(QLatin1Char('\''), QStringLiteral("''"));
    bool ok = false;
    const QString out = sqliteCli(service.dataDir() + QStringLiteral("/service.db"),
                                  QStringLiteral("SELECT DISTINCT r.md5 FROM revisions r JOIN entries e ON e.id = r.entry_id "
                                                 "JOIN mountpoints m ON m.id = e.mountpoint_id "
                                                 "JOIN devices d ON d.id = m.device_id JOIN users u ON u.id = d.user_id "
                                                 "WHERE u.name = '%1' AND d.name = 'Pelto' AND m.name = 'Sync';")
                                      .arg(name),
                                  &ok);
    QSet<QString> md5s;
    if (ok && !out.isEmpty()) {
        for (const QString &line : out.split(QLatin1Char('\n')))
            md5s.insert(line.trimmed());
    }
    return md5s;
}

// The MD5s of what the device put in a trash: its home's, and on a drive of its own the
// drive's (.Trash-UID at the top of the mount).
inline QSet<QString> trashedMd5s(const SyncDevice &device)
{
    QStringList trashes{device.home.home + QStringLiteral("/.local/share/Trash/files")};
    for (const QString &top : QDir(device.disk()).entryList({QStringLiteral(".Trash*")}, QDir::Dirs | QDir::Hidden))
        trashes.append(device.disk() + QLatin1Char('/') + top + QStringLiteral("/files"));
    QSet<QString> md5s;
    for (const QString &trash : trashes) {
        QDirIterator it(trash, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            md5s.insert(md5Of(it.next()));
    }
    return md5s;
}

// The names of what the device put in its trashes (relative to the trash's files folder).
inline int trashedFileCount(const SyncDevice &device)
{
    QStringList trashes{device.home.home + QStringLiteral("/.local/share/Trash/files")};
    for (const QString &top : QDir(device.disk()).entryList({QStringLiteral(".Trash*")}, QDir::Dirs | QDir::Hidden))
        trashes.append(device.disk() + QLatin1Char('/') + top + QStringLiteral("/files"));
    int count = 0;
    for (const QString &trash : trashes) {
        QDirIterator it(trash, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
    }
    return count;
}

// The versions (MD5s) that are kept nowhere: not live on a device or the service, not in a
// device's trash, not among the service's revisions.
inline QStringList lostVersions(const QSet<QString> &written, const QList<const SyncDevice *> &devices,
                                const LocalService &service, const QString &user)
{
    QSet<QString> kept = serviceRevisionMd5s(service, user);
    for (const SyncDevice *device : devices) {
        kept.unite(trashedMd5s(*device));
        for (const QString &line : treeOf(*device)) {
            if (!line.endsWith(QLatin1Char('/')))
                kept.insert(line.section(QLatin1Char(' '), -1));
        }
    }
    QStringList lost;
    for (const QString &md5 : written) {
        if (!kept.contains(md5))
            lost.append(md5);
    }
    lost.sort();
    return lost;
}

// The devices' trees below `prefix` and the service's are equal and stay so for `quietMs`;
// false with the three trees after `timeoutMs`.
inline bool settle(const QList<const SyncDevice *> &devices, const LocalService &service, const QString &user,
                   const QString &prefix, int timeoutMs, int quietMs = 4000,
                   const std::function<bool(const QString &)> &skip = {})
{
    QElapsedTimer total;
    total.start();
    QStringList last;
    QElapsedTimer quiet;
    quiet.start();
    for (;;) {
        QStringList now = serviceTree(service, user, prefix);
        bool agree = true;
        for (const SyncDevice *device : devices)
            agree = agree && treeOf(*device, prefix, skip) == now;
        if (!agree || now != last) {
            last = agree ? now : QStringList{QStringLiteral("<disagree>")};
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs) {
            return true;
        }
        if (total.elapsed() > timeoutMs)
            break;
        QTest::qWait(300);
    }
    qWarning().noquote() << "no agreement below" << (prefix.isEmpty() ? QStringLiteral("the root") : prefix)
                         << "\nservice:" << serviceTree(service, user, prefix);
    for (const SyncDevice *device : devices)
        qWarning().noquote() << device->viewRoot() << treeOf(*device, prefix, skip);
    return false;
}

// Requests of transfers and changes a device made below the sync folder: uploads, content
// downloads and the path requests (moves, deletes, new folders, copies by hash).
inline QStringList transferRequests(LocalService &service, const QString &user)
{
    QStringList found;
    const QString sync = QStringLiteral("/pfs/%1/Pelto/Sync/").arg(user);
    for (const LocalService::Request &r : service.requests()) {
        if (r.listener != QLatin1String("api") || !r.path.startsWith(sync))
            continue;
        if (r.method == QLatin1String("POST") || (r.method == QLatin1String("GET") && r.query.isEmpty())) {
            QStringList items;
            for (const auto &item : r.query)
                items.append(item.first + QLatin1Char('=') + item.second);
            found.append(r.method + QLatin1Char(' ') + r.path + QLatin1Char('?') + items.join(QLatin1Char('&')));
        }
    }
    return found;
}

// The marker file whose same content and time the service stores again as a new revision
// while the devices are stopped: their next start finds a last event that is not theirs and
// confirms, and that confirmation has nothing to do.
const QString kMarker = QStringLiteral("confirm-marker.txt");
const QByteArray kMarkerContent = "the devices confirm when this changes\n";
constexpr qint64 kMarkerTime = 1700000000;

inline bool putMarker(LocalService &service, const QString &user)
{
    const int status = service.adminJson("POST", QStringLiteral("/admin/accounts/%1/sync-change").arg(user),
                                         QJsonObject{{"op", "put"},
                                                     {"path", kMarker},
                                                     {"content", QString::fromLatin1(kMarkerContent)},
                                                     {"created", double(kMarkerTime)},
                                                     {"modified", double(kMarkerTime)}});
    return status >= 200 && status < 300;
}

// Stops the devices, stores the marker again and starts them: each confirms and finds
// nothing to do ("UP TO DATE"), and none sends or fetches anything. False with what went
// wrong; the devices run again afterwards.
inline bool nextConfirmQueuesNothing(LocalService &service, const QString &user, const QList<SyncDevice *> &devices,
                                     int timeoutMs = 90000)
{
    for (SyncDevice *device : devices) {
        if (!device->stop())
            return false;
    }
    if (!putMarker(service, user) || !service.clearRequests())
        return false;
    QList<int> marks;
    for (SyncDevice *device : devices) {
        marks.append(device->logMark());
        if (!device->start())
            return false;
    }
    bool ok = true;
    for (int i = 0; i < devices.size(); ++i) {
        const SyncDevice *device = devices.at(i);
        const int mark = marks.at(i);
        // Ended: it found nothing, or queued work, or the queue moved past it (the first event
        // to complete after the confirmation was queued is the confirmation, or one before it).
        const bool ended = QTest::qWaitFor(
            [&] {
                const QString text = device->logSince(mark);
                const int queued = text.indexOf(QLatin1String("Starting confirm event as requested"));
                return text.contains(QLatin1String("UP TO DATE as per")) || text.contains(QLatin1String("Starting to process"))
                    || (queued >= 0 && text.indexOf(QLatin1String("Completed event "), queued) >= 0) || !device->isRunning();
            },
            timeoutMs);
        const QString text = device->logSince(mark);
        if (!ended || !text.contains(QLatin1String("UP TO DATE as per")) || text.contains(QLatin1String("Starting to process"))) {
            QStringList lines;
            for (const QString &line : text.split(QLatin1Char('\n'))) {
                if (line.contains(QLatin1String("PCONF")) || line.contains(QLatin1String("onfirm")))
                    lines.append(line);
            }
            qWarning().noquote() << device->viewRoot() << "confirmed with work left or not at all:\n"
                                 << lines.mid(qMax(0, lines.size() - 40)).join(QLatin1Char('\n'));
            ok = false;
        }
    }
    const QStringList sent = transferRequests(service, user);
    if (!sent.isEmpty()) {
        qWarning() << "sent or fetched after the confirmation:" << sent;
        ok = false;
    }
    return ok;
}

}

namespace TwoDevices {

// A change of the user's sync folder made on the service as another device would make it
// (lsvc/remotechanges.py): {"op": "put"|"mkdir"|"delete"|"move", "path": ..., ...}.
inline bool serviceChange(LocalService &service, const QString &user, const QJsonObject &change)
{
    const int status = service.adminJson("POST", QStringLiteral("/admin/accounts/%1/sync-change").arg(user), change);
    return status >= 200 && status < 300;
}

// Each device's database holds a row for every file of its tree below `prefix`: it has taken
// in what it holds, so that its later changes start from known items.
inline bool allKnown(const QList<const SyncDevice *> &devices, int timeoutMs, const QString &prefix = QString())
{
    const auto known = [&] {
        for (const SyncDevice *device : devices) {
            QStringList files;
            for (const QString &line : treeOf(*device, prefix)) {
                if (!line.endsWith(QLatin1Char('/')))
                    files.append(line.section(QLatin1Char(' '), 0, -2));
            }
            files.sort();
            QStringList rows;
            for (const QString &row : knownFiles(*device)) {
                if (row.startsWith(prefix))
                    rows.append(row);
            }
            if (rows != files)
                return false;
        }
        return true;
    };
    if (QTest::qWaitFor(known, timeoutMs))
        return true;
    for (const SyncDevice *device : devices)
        qWarning() << device->viewRoot() << "rows" << knownFiles(*device);
    return false;
}

}

#ifdef PELTO_RECORDING_PROGRAM
namespace TwoDevices {

// Devices `name`-a and `name`-b of the user, numbered 1 and 2, each with its boxes recorded,
// prepared and started; then the service gets the marker, which both fetch; false with a
// warning.
inline bool startPair(LocalService &service, const QString &user, const QString &password, const QString &name,
                      std::unique_ptr<SyncDevice> &a, std::unique_ptr<SyncDevice> &b)
{
    a = std::make_unique<SyncDevice>(name + QStringLiteral("-a"), 1);
    b = std::make_unique<SyncDevice>(name + QStringLiteral("-b"), 2);
    for (SyncDevice *device : {a.get(), b.get()}) {
        device->recordBoxes(password);
        if (!device->prepare(user, password, service.apiPort()))
            return false;
    }
    return a->start() && b->start() && putMarker(service, user)
        && settle({a.get(), b.get()}, service, user, kMarker, 90000, 1000);
}

// Both stopped in order, where they were made.
inline bool stopPair(const std::unique_ptr<SyncDevice> &a, const std::unique_ptr<SyncDevice> &b)
{
    bool stopped = true;
    for (SyncDevice *device : {a.get(), b.get()}) {
        if (device && device->isRunning())
            stopped = device->stop() && stopped;
    }
    return stopped;
}

}
#endif
