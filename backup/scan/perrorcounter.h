// Which files of which backup folder failed to upload, and why: one record per path over all
// folders, so a file that keeps failing is counted once. The upload queue manager owns one and
// uses it on its own thread only; it takes no lock.
#pragma once

#include "errortally.h"
#include "uploaderrorkind.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class PErrorCounter : public QObject
{
    Q_OBJECT

public:
    explicit PErrorCounter(QObject *parent = nullptr);

    // False, and nothing recorded, when any folder has a record of this exact path.
    bool addError(Pn::UploadError kind, const QString &path, qint64 bytes, qint64 mountpointId);
    // The folder's records as (kind, path), newest first.
    QList<QPair<Pn::UploadError, QString>> errorList(qint64 mountpointId) const;
    // Forgets the folder's records of these paths; per kind, how many went and their bytes.
    ErrorTallies clearErrors(qint64 mountpointId, const QStringList &paths);
    void clearAll();

private:
    struct Record
    {
        QString path;
        Pn::UploadError kind;
        qint64 bytes;
    };

    // Per folder, newest first.
    QHash<qint64, QList<Record>> m_entries;
    // Every recorded path, so that the duplicate test is a lookup.
    QSet<QString> m_paths;
};
