// One local backed-up file as the device check compares it with the service's list.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

class QSqlRecord;

class BackupConfirmDbFile
{
public:
    BackupConfirmDbFile() = default;
    // From a pnt_fl row holding pnc_id, pnc_name, pnc_path, pnc_chksum and pnc_size.
    explicit BackupConfirmDbFile(const QSqlRecord &record);

    int id = 0;
    QString path;
    QString checksum;
    qint64 size = 0;
};

Q_DECLARE_METATYPE(BackupConfirmDbFile)
Q_DECLARE_METATYPE(QList<BackupConfirmDbFile>)
