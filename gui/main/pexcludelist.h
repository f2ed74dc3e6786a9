// The pending exclusions that the user edits before they are committed to the rules.
#pragma once

#include <QObject>
#include <QStringList>

class PExcludeList : public QObject
{
    Q_OBJECT

public:
    static PExcludeList *instance();

    void addExclusion(const QString &path);
    bool remove(const QString &path);
    QStringList exclusions() const;

public slots:
    void commitChanges();

signals:
    void exclusionAdded(const QString &path);
    void exclusionRemoved(const QString &path);
    // Every pending path, and an empty list.
    void exclusionsUpdated(QStringList paths, QStringList unused);

private:
    PExcludeList() = default;

    QStringList m_paths;
};
