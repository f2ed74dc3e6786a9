// How the kernel schedules the threads of a process, read from /proc as ps does it.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// "policy nice" of every thread of process `pid` named `name` (the name Qt gives a thread
// from its QThread's object name, at most 15 characters), e.g. "SCHED_OTHER 19"; sorted,
// empty when no thread has the name.
inline QStringList threadScheduling(qint64 pid, const QString &name)
{
    QStringList found;
    const QString tasks = QStringLiteral("/proc/%1/task/").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        QFile comm(tasks + id + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || QString::fromUtf8(comm.readAll()).trimmed() != name)
            continue;
        QFile stat(tasks + id + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The fields after the name, which may hold blanks and brackets; the first of them is
        // the line's third field: nice is the 19th, the policy the 41st.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const int policy = fields.value(38).toInt();
        const QString policyName = policy == 0 ? QStringLiteral("SCHED_OTHER")
            : policy == 3                      ? QStringLiteral("SCHED_BATCH")
            : policy == 5                      ? QStringLiteral("SCHED_IDLE")
                                               : QStringLiteral("policy %1").arg(policy);
        found << policyName + QLatin1Char(' ') + QString::fromLatin1(fields.value(16));
    }
    found.sort();
    return found;
}
