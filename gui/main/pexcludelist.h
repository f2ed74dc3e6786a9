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
    void exclusionsUpdated(QStringList added, QStringList removed);

private:
    PExcludeList() = default;

    QStringList m_paths;
    QStringList m_added;
    QStringList m_removed;
};
