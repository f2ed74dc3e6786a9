// What the Explorer link needs of the path-state watcher on the sync thread: it takes each
// path query of the shell accessor (queued from the shell link thread), answers it by a
// queued call of the accessor's pathRequestCompleted, and tells the accessor when an item's
// state changed so that the item is redrawn. The watcher that reads the sync state derives
// from this class; tests derive fakes.
#pragma once

#include "pshellidentifier.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace PShellAPI {
class PShellAccessor;
}

namespace PSync {

class PPathStateSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void pathStateChanged(QString path);

public slots:
    // Takes the accessor: its queryPath reaches pathRequest, pathStateChanged reaches its
    // icon refresh. Nothing when it is the accessor already held.
    void setShellObj(PShellAPI::PShellAccessor *accessor);
    // Answers one query, once, through answer().
    virtual void pathRequest(QString path) = 0;

protected:
    // Hands the answer to the accessor's thread; false when it could not be posted.
    bool answer(const QString &path, PShellAPI::Identifier identifier);

private:
    QPointer<PShellAPI::PShellAccessor> m_shell;
};

}
