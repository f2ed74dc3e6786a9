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
};

}
