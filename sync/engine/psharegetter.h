// The reply handler of the share listing: reads the account's shares once the reply is in,
// drops those whose path could lead out of the sync folder, and gives up a listing that
// has not ended after its time-out. A refused listing (401, 423) is kept for a retry.
#pragma once

#include "sharereplies.h"

#include "pftperrorhelper.h"
#include "phttptimeout.h"

#include <QPointer>

class QNetworkReply;

namespace PSync {

class PShareGetter : public PHttpTimeout, public PftpErrorHelper
{
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 30000;

    // The reply's finished() reaches finishedGet(); the time-out starts now.
    PShareGetter(QNetworkReply *reply, const QString &remoteRoot, const QString &localRoot,
                 int timeoutMs = kTimeoutMs, QObject *parent = nullptr);
    ~PShareGetter() override;

    // The last listing read was whole; false after an error reply.
    bool succeeded() const { return m_succeeded; }
    PShares shares() const { return m_shares; }

    bool retryRequest(QNetworkAccessManager *manager) override;
    void abandonRequest() override;
    QString requestDescription() const override;

signals:
    void completed(PShares shares);

public slots:
    void Timeout() override;
    void finishedGet();

private:
    void watchReply(QNetworkReply *reply);
    // A share path with an empty, "." or ".." section, or outside the remote root, would
    // put the share's dotfile and icon anywhere: such entries are dropped.
    bool acceptable(const ShareEntry &entry) const;

    QPointer<QNetworkReply> m_reply;
    QString m_remoteRoot;
    QString m_localRoot;
    PShares m_shares;
    bool m_succeeded = false;
};

}
