// Files another program keeps open, waiting for a shadow copy: a side queue of the upload
// queue manager, its child on the engine thread. The queue owns the rows it holds until it
// hands them out with takeAll(); their paths are then "being copied" until removeCopying().
#pragma once

#include "pnflq.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class PLockedFileQueue : public QObject
{
    Q_OBJECT

public:
    explicit PLockedFileQueue(QObject *parent = nullptr);
    ~PLockedFileQueue() override;

    // Takes the row (owned from then on) unless its path is pending already; on false the
    // caller keeps and discards its row.
    bool add(PNFLq *row);
    // Every pending row, now the caller's; their paths count as being copied.
    QList<PNFLq *> takeAll();
    // Pending or being copied.
    bool contains(const QString &absolutePath) const;
    void removeCopying(const QString &absolutePath);
    // Drops the pending rows whose path begins with `prefix` (case-sensitive); how many.
    int purge(const QString &prefix);

    bool isIdle() const { return m_idle; }
    int pendingCount() const { return m_pending.size(); }

private:
    bool m_idle = true;
    QHash<QString, PNFLq *> m_pending;
    QHash<QString, PNFLq *> m_copyingPaths;
};
