// A backup folder on the service (the service calls it a mount point): its owner, device,
// files and sub-folder names as read from a `mountPoint` element.
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QStringList>

class PNFile;
class QXmlStreamReader;

// A QObject only so that holders on other threads can release it with deleteLater().
class PNMountPoint : public QObject
{
public:
    explicit PNMountPoint(QXmlStreamReader *reader);
    // A fresh record with other's name, description, device and user, neither deleted nor
    // holding files or folders: the backup engine queues a deletion again with it.
    explicit PNMountPoint(const PNMountPoint *other);
    ~PNMountPoint() override;

    PNMountPoint(const PNMountPoint &) = delete;
    PNMountPoint &operator=(const PNMountPoint &) = delete;

    QString name() const { return m_name; }
    QString description() const { return m_description; }
    QString device() const { return m_device; }
    QString user() const { return m_user; }
    bool isDeleted() const { return m_deleted; }
    QStringList folders() const { return m_folders; }
    // Owned by this record.
    QList<PNFile *> files() const { return m_files; }

    // Not deleted, and name, device and user present.
    bool isValid() const;

private:
    void readFiles(QXmlStreamReader *reader);
    void readFolders(QXmlStreamReader *reader);

    QString m_name;
    QString m_description;
    QString m_device;
    QString m_user;
    bool m_deleted = false;
    QStringList m_folders;
    QList<PNFile *> m_files;
};

Q_DECLARE_METATYPE(PNMountPoint *)
