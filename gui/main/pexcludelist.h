// The process-wide set of path exclusions while the program runs: the absolute paths of the
// stored rules of type "path", which the controller adds at start, and every folder the user
// excludes or includes again in the exclusion dialog. Changes act on the set at once and are
// announced one by one (exclusionAdded, exclusionRemoved); commitChanges() hands the whole set
// to the backup database, which makes its stored path rules follow it.
//
// One instance, made on first use (instance(), under a mutex of its own) and kept for the life
// of the process; it lives on the GUI thread and is used there only.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QFileIconProvider;

class PExcludeList : public QObject
{
    Q_OBJECT

public:
    static PExcludeList *instance();
    ~PExcludeList() override;

    // Appends the path unless the set holds it or it is "__MACOSX" (a built-in rule that the
    // set never carries); exclusionAdded() when it was appended.
    void addExclusion(const QString &path);
    // Takes the path out of the set; exclusionRemoved() and true when the set held it.
    bool removeExclusion(const QString &path);
    bool contains(const QString &path) const { return pathSet.contains(path); }
    // In the order they were added.
    QStringList paths() const { return m_paths; }
    QStringList exclusions() const { return m_paths; }

    // Lent to every model of the exclusion dialog; made on first use.
    QFileIconProvider *iconProvider();

public slots:
    // exclusionsUpdated(every path of the set, an empty list).
    void commitChanges();

signals:
    void exclusionAdded(const QString &path);
    void exclusionRemoved(const QString &path);
    void exclusionsUpdated(QStringList paths, QStringList unused);

private:
    PExcludeList();

    QStringList m_paths;
    // The same paths, for the look-ups of the dialog's entries.
    QHash<QString, QString> pathSet;
    std::unique_ptr<QFileIconProvider> m_iconProvider;
};
