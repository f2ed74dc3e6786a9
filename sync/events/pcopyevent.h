// The copy event (type 15): a file whose content already lies elsewhere in the sync folder
// (same MD5, recorded as up to date) is copied locally instead of downloaded. A sub-event of
// the download event, never queued: the download event makes it with the target's row in
// CopyingFileState, starts it, and frees it once it completed. The copy (Pelto::PFileCopy)
// runs on the global thread pool; its result comes back through the watcher on the sync
// thread, and the event completes once with it. It cannot be interrupted: an aborted copy
// event still completes when the copy ends. Logger "PCPYE".
#pragma once

#include "pabstractevent.h"

#include "pfilecopy.h"

#include "pdlq.h"

#include <QFutureWatcher>

namespace PSync {

class PCopyEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    PCopyEvent(const PDLq &item, const QString &source, const QString &target);

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return Copy; }
    // The source is there to copy from.
    bool isValid() const override;
    bool isLocalOrigin() const override { return true; }
    // The target, letter case kept.
    bool coversPath(const QString &path) const override { return path == m_target; }
    bool succeeded() const override { return m_succeeded; }

    // The item the copy stands for; Verified once the copy ended.
    PDLq item() const { return m_item; }
    QString source() const { return m_source; }
    QString target() const { return m_target; }

public slots:
    void finishedCopying();
    void copyResultFinishedAt(int index);

private:
    PDLq m_item;
    QFutureWatcher<Pelto::CopyResult> *m_watcher;
    qint64 m_size;
    qint64 m_modified;
    QString m_source;
    QString m_target;
    QString m_checksum;
    bool m_succeeded = false;
};

}
