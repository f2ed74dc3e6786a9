/*
 * Answers an overlay question in two stages: cheap local tests on the calling thread, then a
 * blocking request through this connector's queue. init() must run first, since it makes the
 * queue, fills the empty context fields and registers the queue with the worker. The slots that
 * follow the worker's signals only write log lines.
 */
#include "pconnector.h"

#include "pareamap.h"
#include "pconnectionstate.h"
#include "pventilator.h"

#include <QDebug>
#include <QDir>

PConnector::PConnector(int kind, const PConnectorContext &context)
    : m_kind(kind)
    , m_context(context)
{
}

PConnector::~PConnector()
{
    // The removal is queued so that it runs in the worker's thread. The method is found by its
    // name and argument type at run time, so a renamed removeQueue would still compile and only
    // show up as this warning.
    if (m_queue && m_context.worker
        && !QMetaObject::invokeMethod(m_context.worker, "removeQueue", Qt::QueuedConnection,
                                      Q_ARG(PQueue<PTcpRequest *> *, m_queue)))
        qWarning() << "CON" << "Could not hand the queue back to the worker" << overlayKindName(m_kind);
}

void PConnector::init()
{
    // A second run would replace the registered queue and connect each signal twice.
    if (m_initialised)
        return;
    m_initialised = true;
    m_queue = new PQueue<PTcpRequest *>();
    if (!m_context.worker)
        m_context.worker = PVentilator::instance();
    if (!m_context.state)
        m_context.state = PConnectionState::instance();
    if (!m_context.areaMap)
        m_context.areaMap = PAreaMap::instance();
    m_context.worker->postRegistration(m_queue, overlayKindName(m_kind));
    connect(m_context.worker, &PVentilator::updated_root_paths, this, &PConnector::root_paths_updated);
    connect(m_context.worker, &PVentilator::client_connected, this, &PConnector::client_connected);
    connect(m_context.worker, &PVentilator::client_disconnected, this, &PConnector::client_disconnected);
}

void PConnector::root_paths_updated(QStringList paths)
{
    qDebug() << "CON" << "Updated subscriptions" << paths.size() << overlayKindName(m_kind);
    for (const QString &path : qAsConst(paths))
        qDebug() << "CON" << path;
}

void PConnector::client_connected()
{
    qDebug() << "CON got connection" << m_kind;
}

void PConnector::client_disconnected()
{
    qDebug() << "CON got disconnection" << m_kind;
}

bool PConnector::query(const QFileInfo &item)
{
    Q_ASSERT(m_initialised);
    const QString name = item.fileName();
    if (name.compare(QLatin1String(".peltosky"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0)
        return false;
    // Without a connection the item gets no overlay at once, and the caller is not made to wait.
    if (!m_context.state->isConnected())
        return false;
    // ".." never leads out of a root unseen: "Sync/../Sync2" is not below "Sync".
    const QString path = QDir::cleanPath(item.absoluteFilePath());
    // fromWire() converts the path for the area test only; the request carries the cleaned path
    // itself.
    if (!m_context.areaMap->isInArea(m_context.areaMap->policy().fromWire(path)))
        return false;

    return askMember(m_queue, m_kind, path);
}
