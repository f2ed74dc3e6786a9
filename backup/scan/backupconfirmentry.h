// The values that travel between the device check and its database: the per-folder entry with
// its statistics, and one record of the service's file list. Plain values, copied freely.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

class QSqlRecord;

namespace PFTP {

struct BackupConfirmStats
{
    int missing = 0;
    qint64 missingbytes = 0;
    int deleted = 0;
    qint64 deletedbytes = 0;
    int total = 0;
    qint64 totalbytes = 0;
    int elapsed = 0; // milliseconds the folder's check took

    // "missing;missingbytes;deleted;deletedbytes;total;totalbytes;elapsed" (column pnc_stats).
    QString toText() const;
    // Exactly seven parts give the values (a part that is no number reads 0); any other
    // count gives all zeros.
    static BackupConfirmStats fromText(const QString &text);
    // The report's form: every value a decimal number in quotes.
    QJsonObject toJson() const;
};

struct BackupConfirmEntry
{
    static constexpr const char *kInitial = "INITIAL";
    static constexpr const char *kCompleted = "COMPLETED";
    // No entry; never stored.
    static constexpr const char *kInvalid = "INVALID";

    // The empty entry: zero statistics, no ids, state "INVALID".
    BackupConfirmEntry() = default;
    // A new entry of a folder to check: state "INITIAL".
    BackupConfirmEntry(int mountpointId, const QString &name, const QString &path);
    // From a pnt_mpls row; a missing column leaves the default.
    explicit BackupConfirmEntry(const QSqlRecord &record);

    bool isCompleted() const { return state == QLatin1String(kCompleted); }
    // {"Name": name, "Stats": statistics}.
    QJsonObject reportItem() const;

    BackupConfirmStats stats;
    int rowId = 0;
    int mountpointId = 0;
    QString errorText;
    QString name;
    QString path;
    QString state = QLatin1String(kInvalid);
};

}

// One record of the service's file list of a backup folder.
struct ConfirmFile
{
    QString path; // remote path: /user/device/folder/relative path
    QString checksum;
    bool deleted = false;
    qint64 size = 0;
};

Q_DECLARE_METATYPE(ConfirmFile)
Q_DECLARE_METATYPE(QList<ConfirmFile>)
Q_DECLARE_METATYPE(PFTP::BackupConfirmEntry)
