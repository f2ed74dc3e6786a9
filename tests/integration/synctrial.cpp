// A seeded trial of two devices and the service changing one sync folder at once: each the
// whole program in a home of its own with its boxes recorded, against one local service on
// the build's own addresses. A seed draws 200 operations spread over the first device, the
// second and the service's own changes (create, modify, append, delete, rename, move to
// another folder, rename in letter case only, folder create, move and delete, writes of the
// same content), interleaved with a device stopped for a while, cut connections, 503s and a
// client killed and started again. The list is drawn from the seed alone, against a model of
// the folder as if every change reached every side at once; an operation whose source is not
// there on its side when it runs is skipped. Once all is quiet: both trees and the service's
// listing agree, every content written (but one that its own side wrote over or deleted again:
// the user gave it up) is live, in a trash or among the service's revisions,
// and the next confirmation on both devices sends, fetches and queues nothing. A failing seed
// prints itself and its operations. Seeds 1 and 2 run by default; PELTO_SYNC_SEEDS=N runs
// seeds 1 to N.
#include "twodevices.h"

#include "deployment.h"

#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>
#include <QtTest>

using namespace TwoDevices;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("sync-pass");
const QString kRemote = QStringLiteral("/pfs/anna/Pelto/Sync/");
constexpr int kOperations = 200;
constexpr int kSettleMs = 180000;

enum Actor { DeviceA, DeviceB, Service, Nobody };

struct Operation
{
    Actor actor = Nobody;
    QString kind;
    QString path;
    QString to;
    QByteArray content;
    int waitMs = 0;

    QString text() const
    {
        static const char *const actors[] = {"A", "B", "service", "-"};
        QString line = QStringLiteral("%1 %2 %3").arg(QLatin1String(actors[actor]), kind, path);
        if (!to.isEmpty())
            line += QStringLiteral(" -> ") + to;
        if (!content.isEmpty())
            line += QStringLiteral(" (%1 bytes)").arg(content.size());
        return line + QStringLiteral(" +%1ms").arg(waitMs);
    }
};

// The folder as if every change reached every side at once: files with their contents and
// folders, relative to the trial's own folder.
struct Model
{
    QMap<QString, QByteArray> files;
    QSet<QString> folders;

    QStringList folderList() const
    {
        QStringList list(folders.cbegin(), folders.cend());
        list.sort();
        return list;
    }
    void removeBelow(const QString &folder)
    {
        for (auto it = files.begin(); it != files.end();)
            it = it.key().startsWith(folder + QLatin1Char('/')) ? files.erase(it) : std::next(it);
        for (auto it = folders.begin(); it != folders.end();)
            it = (*it == folder || it->startsWith(folder + QLatin1Char('/'))) ? folders.erase(it) : std::next(it);
    }
    void moveBelow(const QString &from, const QString &to)
    {
        QMap<QString, QByteArray> moved;
        for (auto it = files.begin(); it != files.end();) {
            if (it.key().startsWith(from + QLatin1Char('/'))) {
                moved.insert(to + it.key().mid(from.size()), it.value());
                it = files.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = moved.cbegin(); it != moved.cend(); ++it)
            files.insert(it.key(), it.value());
        QSet<QString> renamed;
        for (const QString &folder : folders)
            renamed.insert(folder == from || folder.startsWith(from + QLatin1Char('/')) ? to + folder.mid(from.size()) : folder);
        folders = renamed;
    }
};

QString parentOf(const QString &path) { return path.section(QLatin1Char('/'), 0, -2); }

// The operations of a seed: drawn from the seed and the model alone.
QList<Operation> drawOperations(quint32 seed)
{
    QRandomGenerator random(seed);
    Model model;
    model.folders = {QStringLiteral("F0"), QStringLiteral("F1"), QStringLiteral("F2")};
    QList<Operation> ops;
    int names = 0;
    const auto content = [&](int index) {
        QByteArray bytes = QStringLiteral("seed %1 operation %2 ").arg(seed).arg(index).toUtf8();
        const int extra = random.bounded(4000);
        for (int i = 0; i < extra; ++i)
            bytes.append(char('a' + random.bounded(26)));
        return bytes + '\n';
    };
    const auto pick = [&](const QStringList &list) { return list.at(random.bounded(list.size())); };
    // Folders first, so that the devices' creates have somewhere to go.
    for (const QString &folder : model.folderList())
        ops.append({DeviceA, QStringLiteral("mkdir"), folder, {}, {}, 0});
    int pausedUntil[2] = {-1, -1};
    while (ops.size() < kOperations) {
        const int index = ops.size();
        Operation op;
        op.waitMs = random.bounded(250);
        // A disruption now and then.
        const int roll = random.bounded(100);
        if (roll < 3) {
            const int device = random.bounded(2);
            if (pausedUntil[device] < index) {
                pausedUntil[device] = index + 5 + random.bounded(20);
                ops.append({Actor(device), QStringLiteral("pause"), {}, {}, {}, op.waitMs});
                continue;
            }
        } else if (roll < 5) {
            ops.append({Nobody, QStringLiteral("cut"), {}, {}, {}, op.waitMs});
            continue;
        } else if (roll < 7) {
            ops.append({Nobody, QStringLiteral("503"), {}, {}, {}, op.waitMs});
            continue;
        } else if (roll < 8) {
            ops.append({Actor(random.bounded(2)), QStringLiteral("kill"), {}, {}, {}, op.waitMs});
            continue;
        }
        for (int device = 0; device < 2; ++device) {
            if (pausedUntil[device] == index) {
                ops.append({Actor(device), QStringLiteral("resume"), {}, {}, {}, 0});
                pausedUntil[device] = -1;
            }
        }
        op.actor = Actor(random.bounded(3));
        const QStringList files = model.files.keys();
        const QStringList folders = model.folderList();
        const int kind = random.bounded(100);
        if (files.isEmpty() || kind < 22) {
            const QString folder = folders.isEmpty() ? QString() : pick(folders);
            op.kind = QStringLiteral("create");
            op.path = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("file%1.txt").arg(++names);
            op.content = content(index);
            model.files.insert(op.path, op.content);
        } else if (kind < 36) {
            op.kind = QStringLiteral("modify");
            op.path = pick(files);
            op.content = content(index);
            model.files[op.path] = op.content;
        } else if (kind < 44) {
            op.kind = QStringLiteral("append");
            op.path = pick(files);
            op.content = content(index).left(200);
            model.files[op.path] += op.content;
        } else if (kind < 50) {
            op.kind = QStringLiteral("same");
            op.path = pick(files);
            op.content = model.files.value(op.path);
        } else if (kind < 58) {
            op.kind = QStringLiteral("delete");
            op.path = pick(files);
            model.files.remove(op.path);
        } else if (kind < 66) {
            op.kind = QStringLiteral("rename");
            op.path = pick(files);
            op.to = (parentOf(op.path).isEmpty() ? QString() : parentOf(op.path) + QLatin1Char('/'))
                + QStringLiteral("renamed%1.txt").arg(++names);
        } else if (kind < 73 && !folders.isEmpty()) {
            op.kind = QStringLiteral("move");
            op.path = pick(files);
            op.to = pick(folders) + QLatin1Char('/') + op.path.section(QLatin1Char('/'), -1);
        } else if (kind < 78) {
            op.kind = QStringLiteral("case");
            op.path = pick(files);
            QString name = op.path.section(QLatin1Char('/'), -1);
            name[0] = name.at(0).isUpper() ? name.at(0).toLower() : name.at(0).toUpper();
            op.to = (parentOf(op.path).isEmpty() ? QString() : parentOf(op.path) + QLatin1Char('/')) + name;
        } else if (kind < 86) {
            op.kind = QStringLiteral("mkdir");
            op.path = (folders.isEmpty() || random.bounded(2) ? QString() : pick(folders) + QLatin1Char('/'))
                + QStringLiteral("Folder%1").arg(++names);
            model.folders.insert(op.path);
        } else if (kind < 93 && !folders.isEmpty()) {
            op.kind = QStringLiteral("movedir");
            op.path = pick(folders);
            op.to = QStringLiteral("Moved%1").arg(++names);
            model.moveBelow(op.path, op.to);
        } else if (!folders.isEmpty()) {
            op.kind = QStringLiteral("rmdir");
            op.path = pick(folders);
            model.removeBelow(op.path);
        } else {
            continue;
        }
        if (op.kind == QLatin1String("rename") || op.kind == QLatin1String("move") || op.kind == QLatin1String("case")) {
            if (model.files.contains(op.to) || op.to == op.path)
                continue;
            model.files.insert(op.to, model.files.take(op.path));
        }
        ops.append(op);
    }
    for (int device = 0; device < 2; ++device) {
        if (pausedUntil[device] >= 0)
            ops.append({Actor(device), QStringLiteral("resume"), {}, {}, {}, 0});
    }
    return ops;
}

}

class SyncTrialTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<SyncDevice> m_a;
    std::unique_ptr<SyncDevice> m_b;
    int m_clean = 0;
    int m_run = 0;

    SyncDevice &device(Actor actor) { return actor == DeviceA ? *m_a : *m_b; }

    // What each side wrote last at a path. A side that writes over or deletes its own
    // version before it could be sent anywhere has given it up: such a version need not be
    // kept; one that another side's change met must be.
    QMap<QString, QString> m_lastWritten;
    QSet<QString> m_givenUp;

    void wrote(Actor actor, const QString &path, const QString &md5, QSet<QString> &written)
    {
        const QString key = QString::number(actor) + QLatin1Char(':') + path;
        const QString before = m_lastWritten.value(key);
        if (!before.isEmpty() && before != md5)
            m_givenUp.insert(before);
        if (md5.isEmpty())
            m_lastWritten.remove(key);
        else
            m_lastWritten.insert(key, md5);
        if (!md5.isEmpty())
            written.insert(md5);
    }

    // Carries out one operation; false when its source is not there on its side (skipped).
    bool apply(const QString &root, const Operation &op, QSet<QString> &written)
    {
        const QString prefix = root + QLatin1Char('/');
        if (op.actor == Nobody) {
            // On the trial's own transfers: one content request or upload cut, two 503s.
            if (op.kind == QLatin1String("cut"))
                return m_service->setFault({{"kind", "cut"}, {"path", kRemote + prefix + QStringLiteral("*")},
                                            {"after_bytes", 100}, {"times", 1}})
                    >= 0;
            return m_service->setFault({{"kind", "status"}, {"path", kRemote + prefix + QStringLiteral("*")},
                                        {"status", 503}, {"times", 2}})
                >= 0;
        }
        if (op.actor == Service) {
            QJsonObject change{{"path", prefix + op.path}, {"device", "The trial's third device"}};
            if (op.kind == QLatin1String("create") || op.kind == QLatin1String("modify") || op.kind == QLatin1String("same")) {
                change.insert(QStringLiteral("op"), QStringLiteral("put"));
                change.insert(QStringLiteral("content"), QString::fromLatin1(op.content));
                written.insert(md5OfBytes(op.content));
            } else if (op.kind == QLatin1String("append")) {
                // The service's current content of the file, with the text after it.
                QByteArray current;
                if (!serviceContent(prefix + op.path, &current))
                    return false;
                change.insert(QStringLiteral("op"), QStringLiteral("put"));
                change.insert(QStringLiteral("content"), QString::fromLatin1(current + op.content));
                written.insert(md5OfBytes(current + op.content));
            } else if (op.kind == QLatin1String("delete") || op.kind == QLatin1String("rmdir")) {
                change.insert(QStringLiteral("op"), QStringLiteral("delete"));
            } else if (op.kind == QLatin1String("mkdir")) {
                change.insert(QStringLiteral("op"), QStringLiteral("mkdir"));
            } else {
                change.insert(QStringLiteral("op"), QStringLiteral("move"));
                change.insert(QStringLiteral("to"), prefix + op.to);
            }
            return serviceChange(*m_service, kUser, change);
        }
        SyncDevice &on = device(op.actor);
        if (op.kind == QLatin1String("pause"))
            return !on.isRunning() || on.stop();
        if (op.kind == QLatin1String("resume"))
            return on.isRunning() || on.start();
        if (op.kind == QLatin1String("kill"))
            return !on.isRunning() || (on.kill() && on.start());
        const QString path = on.path(prefix + op.path);
        const QString to = on.path(prefix + op.to);
        if (op.kind == QLatin1String("mkdir"))
            return QDir().mkpath(path);
        if (op.kind == QLatin1String("rmdir"))
            return QFileInfo(path).isDir() && QDir(path).removeRecursively();
        if (op.kind == QLatin1String("movedir"))
            return QFileInfo(path).isDir() && !QFileInfo::exists(to) && QDir().rename(path, to);
        if (op.kind == QLatin1String("create")) {
            if (!QFileInfo(parentOf(path)).isDir() || QFileInfo::exists(path))
                return false;
            wrote(op.actor, op.path, md5OfBytes(op.content), written);
            return writeTestFile(path, op.content);
        }
        if (!QFileInfo(path).isFile())
            return false;
        if (op.kind == QLatin1String("modify") || op.kind == QLatin1String("same")) {
            wrote(op.actor, op.path, md5OfBytes(op.content), written);
            return writeTestFile(path, op.content);
        }
        if (op.kind == QLatin1String("append")) {
            const QByteArray bytes = readTestFile(path) + op.content;
            wrote(op.actor, op.path, md5OfBytes(bytes), written);
            return writeTestFile(path, bytes);
        }
        if (op.kind == QLatin1String("delete")) {
            wrote(op.actor, op.path, QString(), written);
            return QFile::remove(path);
        }
        // Never onto what is there: on this system a name in other letters is another file.
        if (!QFileInfo(parentOf(to)).isDir() || QFileInfo::exists(to))
            return false;
        return QFile::rename(path, to);
    }

    bool serviceContent(const QString &relative, QByteArray *content)
    {
        // The file as the first device holds it when that is the service's version; else
        // the operation is skipped (the service's store keeps contents by digest only).
        const QString md5 = serviceTree(*m_service, kUser, relative).value(0).section(QLatin1Char(' '), -1);
        const QByteArray local = readTestFile(m_a->path(relative));
        if (md5.isEmpty() || md5OfBytes(local) != md5)
            return false;
        *content = local;
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startDeploymentService(m_service, kUser, kPassword));
        QVERIFY(startPair(*m_service, kUser, kPassword, QStringLiteral("trial"), m_a, m_b));
    }

    void cleanupTestCase()
    {
        qInfo().noquote() << QStringLiteral("%1 of %2 seeds ran clean").arg(m_clean).arg(m_run);
        QVERIFY(stopPair(m_a, m_b));
    }

    void trial_data()
    {
        QTest::addColumn<quint32>("seed");
        const int seeds = qMax(2, qEnvironmentVariableIntValue("PELTO_SYNC_SEEDS"));
        for (int seed = 1; seed <= seeds; ++seed)
            QTest::addRow("seed %d", seed) << quint32(seed);
    }

    void trial()
    {
        QFETCH(quint32, seed);
        ++m_run;
        const QString root = QStringLiteral("t%1").arg(seed);
        const QList<Operation> ops = drawOperations(seed);
        QStringList log;
        QSet<QString> written;
        m_lastWritten.clear();
        m_givenUp.clear();
        for (const Operation &op : ops) {
            const bool done = apply(root, op, written);
            log.append((done ? QStringLiteral("  ") : QStringLiteral("  (skipped) ")) + op.text());
            if (op.waitMs > 0)
                QTest::qWait(op.waitMs);
        }
        m_service->clearFaults();
        for (SyncDevice *device : {m_a.get(), m_b.get()}) {
            if (!device->isRunning())
                QVERIFY(device->start());
        }
        const auto failed = [&](const char *what) {
            return QStringLiteral("seed %1: %2; its operations:\n%3")
                .arg(seed)
                .arg(QLatin1String(what), log.join(QLatin1Char('\n')))
                .toUtf8();
        };
        const QString below = root + QLatin1Char('/');
        QVERIFY2(settle({m_a.get(), m_b.get()}, *m_service, kUser, below, kSettleMs), failed("no agreement").constData());
        const QStringList lost = lostVersions(written - m_givenUp, {m_a.get(), m_b.get()}, *m_service, kUser);
        QVERIFY2(lost.isEmpty(), failed(qPrintable(QStringLiteral("contents lost: ") + lost.join(QLatin1Char(' ')))).constData());
        QVERIFY2(nextConfirmQueuesNothing(*m_service, kUser, {m_a.get(), m_b.get()}),
                 failed("the next confirmation had work").constData());
        QVERIFY2(settle({m_a.get(), m_b.get()}, *m_service, kUser, below, kSettleMs),
                 failed("no agreement after the confirmation").constData());
        ++m_clean;
    }
};

QTEST_GUILESS_MAIN(SyncTrialTest)
#include "synctrial.moc"
