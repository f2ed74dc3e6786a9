// One rename of a document to a black-listed (temporary) name, remembered for a short
// while: an editor that saves through a temporary file renames the document away and then
// the new file onto the document's name, and the two renames together are one modification.
// Made and owned by the change watcher; it asks to be removed with killmenow() when its
// time is up.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace PFSEvents {

class BlacklistRenameFix : public QObject
{
    Q_OBJECT

public:
    BlacklistRenameFix(const QString &from, const QString &to, int intervalMs, QObject *parent = nullptr);

    // The new rename (oldPath, newPath) brings a file back to `from` (letter case ignored);
    // then the timer stops. Only that decides: the temporary name need not be `to`.
    bool matches(const QString &oldPath, const QString &newPath);

    const QString from;
    const QString to;

signals:
    void killmenow();

public slots:
    void timeout();

private:
    QTimer m_timer;
};

}
