#include "pftpexec.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>

pftpExec::pftpExec() = default;

pftpExec *pftpExec::instance()
{
    static QMutex mutex;
    static pftpExec *executor = nullptr;
    QMutexLocker lock(&mutex);
    if (!executor)
        executor = new pftpExec; // lives until the process ends
    return executor;
}

void pftpExec::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    m_manager = manager;
}

QNetworkAccessManager *pftpExec::networkAccessManager() const
{
    return m_manager;
}
