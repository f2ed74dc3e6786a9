// The exclusion rules that keep paths out of backup. Here only what start-up uses of them.
#pragma once

#include <QObject>
#include <QString>

class excludeList : public QObject
{
    Q_OBJECT

public:
    static excludeList *instance();

    // Drops the stored rules that newer built-in rules make redundant.
    static void removeRedundantExcludes();
    static int redundantRemovals();

    QString syncFolderLocation() const { return m_syncFolder; }

public slots:
    // Calls nothing of the settings store, which may still hold its mutex.
    void syncFolderLocationSet(const QString &path) { m_syncFolder = path; }

private:
    excludeList() = default;

    QString m_syncFolder;
};
