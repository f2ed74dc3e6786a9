// A path that a scan found missing, to be deleted on the service.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

class scanDeleteEvent
{
public:
    QString path;
    qint64 mountpointId = 0;
    bool folder = false;
};

Q_DECLARE_METATYPE(scanDeleteEvent)
Q_DECLARE_METATYPE(scanDeleteEvent *)
Q_DECLARE_METATYPE(QList<scanDeleteEvent *>)
