// The verified local copy of one file of the sync folder: the content of an existing file,
// written to the partial-download name beside the target while its MD5 is taken on the same
// pass, given the wanted modified time and renamed into place. The rename never replaces an
// item at the target. A copy whose byte count or MD5 is not the expected one is removed and
// fails: content that failed verification never takes the target's name.
//
// Runs on a pool thread and touches only the two files; PFileCopy only refers to its
// instance, which outlives it. Logger "FileCopy".
#pragma once

#include <QObject>
#include <QString>

namespace Pelto {

struct CopyFileInstance
{
    QString source;
    QString target;
    // The target followed by ".peltoskydownload".
    QString temporaryPath;
    qint64 modified = 0; // seconds since 1970
    qint64 size = 0;
    QString checksum; // hex MD5

    QString toString() const { return QStringLiteral("Copy %1 >> %2").arg(source, target); }
};

struct CopyResult
{
    bool succeeded = false;
};

class PFileCopy : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kBlockBytes = 65536;

    explicit PFileCopy(const CopyFileInstance *instance) : m_instance(instance) {}

    CopyResult run();

private:
    const CopyFileInstance *m_instance;
};

// The pool job: a missing source fails without a log line; else PFileCopy's result.
CopyResult copyFile(const CopyFileInstance &instance);

}
