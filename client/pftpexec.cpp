/*
 * Hands out one executor, made on demand, and holds the network manager for it. One mutex guards
 * both instance and factory.
 */
#include "pftpexec.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>

namespace {

QMutex s_executorMutex;
pftpExec *s_executor = nullptr;
pftpExec::Factory s_factory = nullptr;

}

pftpExec::pftpExec() = default;

pftpExec *pftpExec::instance()
{
    QMutexLocker lock(&s_executorMutex);
    // The factory runs with the mutex held, so it must not call instance() or setFactory(): QMutex
    // is not recursive by default.
    if (!s_executor)
        s_executor = s_factory ? s_factory() : new pftpExec; // lives until the process ends
    return s_executor;
}

bool pftpExec::setFactory(Factory factory)
{
    QMutexLocker lock(&s_executorMutex);
    if (s_executor)
        return false;
    s_factory = factory;
    return true;
}

void pftpExec::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    m_manager = manager;
}

QNetworkAccessManager *pftpExec::networkAccessManager() const
{
    return m_manager;
}
