// The process-wide executor of server-side deletes (backup folders, paths that vanished
// locally). Here only what the HTTP configuration needs of it: the one instance and the
// network access manager it sends through.
#pragma once

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;

class pftpExec : public QObject
{
    Q_OBJECT

public:
    // Created on first use, under a mutex of its own.
    static pftpExec *instance();

    // Set once by the HTTP configuration's initialisation; not owned.
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    QNetworkAccessManager *networkAccessManager() const;

private:
    pftpExec();

    QPointer<QNetworkAccessManager> m_manager;
};
