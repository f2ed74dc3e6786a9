// Downloads the service refused for credentials, parked until new credentials arrive.
// First in, first out; used only on the downloader's thread.
#pragma once

#include "pdlq.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace PDownload {

class DAuthReqQueue : public QObject
{
    Q_OBJECT

public:
    explicit DAuthReqQueue(QObject *parent = nullptr);

    // Parks a copy. Two records of one key (the same file and revision, perhaps for two
    // destinations) are both kept.
    void enqueue(const PDLq &record);
    // The oldest parked record, or the empty record.
    PDLq dequeue();
    // Anything parked; answered from the list, so no record of a shared key is left behind.
    bool hasPending() const;

    // The most recent parked record of that key, or the empty record.
    PDLq parkedFor(const QString &key) const;
    int count() const { return m_queue.size(); }

private:
    QList<PDLq> m_queue;
    QHash<QString, PDLq> m_index;
    QHash<QString, int> m_parkedPerKey;
};

}
