// One backup folder (a "mountpoint"): a row of pnt_mpl, passed by value between threads.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

class QSqlRecord;

class PNMPL
{
public:
    PNMPL();
    PNMPL(const QString &name, const QString &path, const QString &device);
    explicit PNMPL(const QSqlRecord &record);
    PNMPL(const PNMPL &other) = default;
    PNMPL &operator=(const PNMPL &other) = default;

    // Reads the columns present in the record; an absent column leaves its documented
    // fallback, so a row of an older table still reads sensibly.
    void readRecord(const QSqlRecord &record);

    bool isValid() const;

    QString ip() const { return m_ip; }
    qint64 id() const { return m_id; }
    QString name() const { return m_name; }
    QString path() const { return m_path; }
    QString device() const { return m_device; }
    bool synced() const { return m_synced; }
    bool status() const { return m_status; }
    QString type() const { return m_type; }
    qint64 interval() const { return m_interval; }
    qint64 unsynchedFiles() const { return m_unsynchedfiles; }
    qint64 unsynchedBytes() const { return m_unsynchedbytes; }
    qint64 files() const { return m_files; }
    qint64 size() const { return m_size; }
    bool hasLastCompleted() const { return m_hasLastCompleted; }
    QDateTime lastCompleted() const { return m_lastcompleted; }
    // The file system that held the folder when it was added or first seen present
    // (Platform::mountIdentityOf); empty when none was recorded yet.
    QString mountIdentity() const { return m_mountIdentity; }

    void setIp(const QString &ip) { m_ip = ip; }
    void setId(qint64 id) { m_id = id; }
    void setName(const QString &name) { m_name = name; }
    void setPath(const QString &path) { m_path = path; }
    void setDevice(const QString &device) { m_device = device; }
    void setSynced(bool synced) { m_synced = synced; }
    void setStatus(bool status) { m_status = status; }
    void setType(const QString &type) { m_type = type; }
    void setInterval(qint64 interval) { m_interval = interval; }
    void setUnsynchedFiles(qint64 files) { m_unsynchedfiles = files; }
    void setUnsynchedBytes(qint64 bytes) { m_unsynchedbytes = bytes; }
    void setFiles(qint64 files) { m_files = files; }
    void setSize(qint64 size) { m_size = size; }
    void setLastCompleted(const QDateTime &when);
    void setMountIdentity(const QString &identity) { m_mountIdentity = identity; }

private:
    QString m_ip;
    qint64 m_id = -1;
    QString m_name;
    QString m_path;
    QString m_device;
    bool m_synced = false;
    bool m_status = false;
    QString m_type;
    qint64 m_interval = 0;
    qint64 m_unsynchedfiles = 0;
    qint64 m_unsynchedbytes = 0;
    qint64 m_files = 0;
    qint64 m_size = 0;
    bool m_hasLastCompleted = false;
    QDateTime m_lastcompleted;
    QString m_mountIdentity;
};

Q_DECLARE_METATYPE(PNMPL)
Q_DECLARE_METATYPE(QList<PNMPL *>)
