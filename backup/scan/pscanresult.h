// The totals of one scan: files found unchanged, new and modified, the stored size of the
// files found gone, and errors (nothing counts these). Owned by its scanner.
#pragma once

#include <QObject>
#include <QString>

class PScanResult : public QObject
{
    Q_OBJECT

public:
    explicit PScanResult(QObject *parent = nullptr) : QObject(parent) {}

    // "U:%1 N:%2 M:%3 D:%4 E:%5": unchanged, new, modified, deleted, errors.
    QString summary() const
    {
        return QStringLiteral("U:%1 N:%2 M:%3 D:%4 E:%5")
            .arg(unchangedFiles)
            .arg(newFiles)
            .arg(modifiedFiles)
            .arg(deletedFiles)
            .arg(errors);
    }

    qint64 newFiles = 0;
    qint64 unchangedFiles = 0;
    qint64 errors = 0;
    qint64 modifiedFiles = 0;
    // The stored sizes of the files reported gone, in bytes.
    qint64 deletedFiles = 0;
};
