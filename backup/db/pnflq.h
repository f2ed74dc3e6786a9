// One upload queue row (pnt_flq), and the same record for a sync upload that never touches
// the table. Passed by value; every holder owns its copy.
#pragma once

#include "uploaderrorkind.h"

#include <QList>
#include <QMetaType>
#include <QString>

class PNFL;
class QFileInfo;
class QSqlRecord;

class PNFLq
{
public:
    PNFLq();
    // A backup row for a new ("ADD") or modified ("MOD") file.
    PNFLq(const QString &cmd, const PNFL &file);
    // A sync row for a file of the sync folder; the second form names the sync root that the
    // uploader reports the upload under.
    explicit PNFLq(const QFileInfo &file);
    PNFLq(const QFileInfo &file, const QString &syncRoot);
    explicit PNFLq(const QSqlRecord &record);
    PNFLq(const PNFLq &other) = default;
    PNFLq &operator=(const PNFLq &other) = default;

    bool isValid() const;

    uint queued() const { return m_queued; }
    int attempts() const { return m_attempts; }
    int waitForZeroSize() const { return m_waitforzerosize; }
    qint64 id() const { return m_id; }
    qint64 size() const { return m_size; }
    qint64 progress() const { return m_progress; }
    qint64 mp() const { return m_mp; }
    qint64 modified() const { return m_modified; }
    qint64 created() const { return m_created; }
    qint64 nextUpload() const { return m_nextupload; }
    QString cmd() const { return m_cmd; }
    QString hash() const { return m_hash; }
    QString md5() const { return m_md5; }
    QString path() const { return m_path; }
    QString absolutePath() const { return m_absolutePath; }
    QString fullPath() const { return m_absolutePath; }
    QString name() const { return m_name; }
    QString apath() const { return m_apath; }
    bool hasApath() const { return m_hasApath; }
    bool acquired() const { return m_acquired; }
    bool sync() const { return m_sync; }
    Pn::UploadError uploadError() const { return m_uploadError; }
    QString syncRoot() const { return m_syncRoot; }

    void setCmd(const QString &cmd) { m_cmd = cmd; }
    void setProgress(qint64 bytes) { m_progress = bytes; }
    void setSize(qint64 bytes) { m_size = bytes; }
    void setMd5(const QString &md5) { m_md5 = md5; }
    void setCreated(qint64 secondsSinceEpoch) { m_created = secondsSinceEpoch; }
    void setUploadError(Pn::UploadError error) { m_uploadError = error; }
    void setWaitForZeroSize(int count) { m_waitforzerosize = count; }
    void setApath(const QString &apath);
    void clearAcquired() { m_acquired = false; }

private:
    void initSync(const QFileInfo &file);

    uint m_queued = 0;
    int m_attempts = 0;
    int m_waitforzerosize = 0;
    qint64 m_id = 0;
    qint64 m_size = 0;
    qint64 m_progress = 0;
    qint64 m_mp = 0;
    qint64 m_modified = 0;
    qint64 m_created = 0;
    qint64 m_nextupload = 0;
    QString m_cmd;
    QString m_hash;
    QString m_md5;
    QString m_path;
    QString m_absolutePath;
    QString m_name;
    QString m_apath;
    bool m_hasApath = false;
    bool m_acquired = false;
    bool m_sync = false;
    Pn::UploadError m_uploadError = Pn::NoError;
    QString m_syncRoot;
};

Q_DECLARE_METATYPE(PNFLq)
Q_DECLARE_METATYPE(QList<PNFLq *>)
