// The result of one remote listing for the remote browser: whichever kind of element the
// reply holds (user, device, backup folder, folder or file), flattened into name lists,
// (device name, device type) pairs, files and revisions.
#pragma once

#include "pnfile.h"
#include "pnfilerevision.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QXmlStreamReader;

class PNFolder
{
public:
    PNFolder() = default;
    explicit PNFolder(QXmlStreamReader *reader);

    bool hasError() const { return m_error; }
    QString errorString() const { return m_errorString; }
    // The remote path the listing was asked for; set by the caller.
    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    QStringList names() const { return m_names; }
    QStringList deletedNames() const { return m_deletedNames; }
    QList<QPair<QString, QString>> devices() const { return m_devices; }
    QList<PNFile> files() const { return m_files; }
    QList<PNFileRevision> revisions() const { return m_revisions; }
    QString currentDeviceName() const { return m_currentDeviceName; }

private:
    void readUser(QXmlStreamReader *reader);
    void readDevice(QXmlStreamReader *reader);
    void readMountPoint(QXmlStreamReader *reader);
    void readFolder(QXmlStreamReader *reader);
    void readFile(QXmlStreamReader *reader);

    bool m_error = false;
    QString m_path;
    QString m_errorString;
    QStringList m_names;
    QStringList m_deletedNames;
    QList<QPair<QString, QString>> m_devices;
    QList<PNFile> m_files;
    QList<PNFileRevision> m_revisions;
    QString m_currentDeviceName;
};
