// The checksum event (type 14): the MD5 of one local file, read on the sync thread in steps
// of 64 KiB with the thread's event loop run after each step, so that a large file does not
// stall the sync thread; it then tells whether the file matches an expected digest (letter
// case aside) and the size its QFileInfo reported. A composite event (the conflicted file
// event) makes it, starts it directly and reads succeeded() once it completed. An abort is
// honoured between two steps. Logger "PCHKS".
//
//   start --queued--> startAsync -> read, hash, processEvents ... -> compare
//   -> closeAndComplete -> eventCompleted (queued, once)
//
// Other sync-thread work runs inside startAsync (including abort and a delete of the event by
// its owner, which the read loop survives by noticing it): the event never deletes itself.
#pragma once

#include "pabstractevent.h"

#include <QFile>
#include <QFileInfo>

namespace PSync {

class PChecksumEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    static constexpr qint64 kReadStepBytes = 0x10000;

    PChecksumEvent(const QFileInfo &file, const QString &expectedMd5);

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return Checksum; }
    bool isLocalOrigin() const override { return true; }
    // The path is the file's, letter case counting.
    bool coversPath(const QString &path) const override { return path == m_path; }
    // The file exists.
    bool isReady() const override { return QFileInfo::exists(m_path); }
    bool succeeded() const override { return m_succeeded; }

    // Lower-case hex, empty until the whole file was read.
    QString computedDigest() const { return m_computed; }
    QString expectedDigest() const { return m_expected; }
    QString path() const { return m_path; }

public slots:
    void startAsync();

private:
    void closeAndComplete();

    bool m_succeeded = false;
    QFile m_file;
    QString m_computed;
    QString m_expected;
    QFileInfo m_info;
    QString m_path;
    bool m_completed = false;
};

}
