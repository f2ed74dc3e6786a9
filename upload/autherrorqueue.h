// Uploads the service refused, parked until something lets them go on (new credentials, or
// the account unlocked). First in, first out; used only on the uploader's thread.
#pragma once

#include "uploadfileaction.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace PUpload {

class UploadInstance;

class AuthErrorQueue : public QObject
{
    Q_OBJECT

public:
    explicit AuthErrorQueue(QObject *parent = nullptr);

    // Parks the upload (not owned) and sets its action. An upload parked already keeps its
    // place.
    void enqueue(UploadInstance *upload, UploadFileAction action);
    // The oldest parked upload, or null.
    UploadInstance *dequeue();
    // Takes out an upload that stops while it is parked; false when it was not parked.
    bool remove(UploadInstance *upload);
    // Anything parked. Answered from the list, so that two uploads of one path, which share
    // an index entry, are both drained.
    bool hasPending() const;

    // The most recent parked upload of that absolute path, or null.
    UploadInstance *parkedFor(const QString &absolutePath) const;
    int count() const { return m_queue.size(); }

private:
    QList<UploadInstance *> m_queue;
    QSet<UploadInstance *> m_parked;
    QHash<QString, UploadInstance *> m_index;
    QHash<QString, int> m_parkedPerPath;
};

}
