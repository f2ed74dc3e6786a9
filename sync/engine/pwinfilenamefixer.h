// The filename normaliser: names of new or changed items that are not in Unicode
// normalisation form C are not synchronised as they are. The change watcher hands such
// paths over as roots; once no root has been added for a quiet second, each root and
// everything below it is renamed into form C (PathFix), the result is checked, and the
// fixed root and every path found below it (each folder before its content) are reported
// through completedFileFix() so that the watcher reports them as added. Only names are
// renamed: a root is the topmost item below the sync folder whose name is not in form C.
//
// Made and owned by the change watcher on the watcher thread; driven by its own timer.
#pragma once

#include "pathnamechecks.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace Encoding {

class PWinFilenameFixer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 30;
    // Copies of a folder arrive name by name; the fix waits until they stop.
    static constexpr int kQuietMs = 1000;

    explicit PWinFilenameFixer(QObject *parent = nullptr);

    // Tests shorten the intervals.
    void setIntervals(int tickMs, int quietMs);

    void addRoot(const QString &path);
    bool hasRoots() const { return !m_roots.isEmpty(); }

    // Renames the path's name and every name below it into form C; false when a rename
    // fails. `fixed` gets the path's own new path (the path itself when its name was in form C).
    static bool fixPath(const QString &path, QString *fixed = nullptr);
    // Appends every path below `folder` to `paths`; false when one is not in form C.
    static bool collectFailures(const QString &folder, QStringList &paths);

signals:
    void completedFileFix(const QString &path);

public slots:
    void tickTimeout();

private:
    QTimer m_tick;
    QElapsedTimer m_settle;
    int m_quietMs = kQuietMs;
    // By path, so that roots are fixed in a stable order.
    QMap<QString, PathFix> m_roots;
};

}
