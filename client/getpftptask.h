// The reusable request task of the remote browser: a GET of a path below the server base
// URL with optional query items; the reply body becomes the result.
#pragma once

#include "pftptask.h"

#include <QHash>

namespace PFTP {

class GetPFTPTask : public PftpTask
{
    Q_OBJECT

public:
    GetPFTPTask(const QString &path, QNetworkAccessManager *manager, QObject *parent = nullptr);

    void setQueryItems(const QHash<QString, QString> &items) { m_queryItems = items; }
    QHash<QString, QString> queryItems() const { return m_queryItems; }
    // The path given at construction; a reply is matched to its request by it.
    QString requestedPath() const { return m_path; }
    // A reply that stays silent this long fails the task ("Operation canceled"); 0, the
    // default, waits for ever.
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }

    bool start() override;
    QString name() const override;

public slots:
    void completedNet();
    void NewCredentialsProvided(const QString &user, const QString &password);

protected:
    void restartWithNewCredentials() override;

private:
    QHash<QString, QString> m_queryItems;
    QString m_path;
    int m_transferTimeoutMs = 0;
};

}
