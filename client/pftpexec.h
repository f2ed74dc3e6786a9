// The process-wide executor of server-side deletes (backup folders, paths that vanished
// locally). Here only what the HTTP configuration needs of it: the one instance and the
// network access manager it sends through. The backup side, which client/ may not include,
// installs a factory that makes the instance with its delete queue.
#pragma once

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;

class pftpExec : public QObject
{
    Q_OBJECT

public:
    using Factory = pftpExec *(*)();

    // Created on first use, under a mutex of its own, by the installed factory (else a
    // plain executor); never destroyed before the process ends.
    static pftpExec *instance();
    // Installs the factory of the instance; false (and nothing changes) once the instance
    // exists, since callers already hold it.
    static bool setFactory(Factory factory);

    // Set once by the HTTP configuration's initialisation; not owned.
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    QNetworkAccessManager *networkAccessManager() const;

protected:
    pftpExec();

private:
    QPointer<QNetworkAccessManager> m_manager;
};
