// The reply handler of a login-token request: reads the token, flags refused credentials,
// and gives the request up after its time-out.
#pragma once

#include "phttptimeout.h"
#include "ptoken.h"

#include <QPointer>

class QNetworkReply;

namespace PSync {

class PTokenParser : public PHttpTimeout
{
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 5000;

    explicit PTokenParser(QNetworkReply *reply, int timeoutMs = kTimeoutMs);
    ~PTokenParser() override;

    bool isValid() const { return m_valid; }
    bool authFailed() const { return m_authFailed; }
    PToken token() const { return m_token; }

public slots:
    void finishedPost();
    void Timeout() override;

signals:
    void completed();

private:
    void announceCompleted();

    bool m_valid = false;
    bool m_authFailed = false;
    QPointer<QNetworkReply> m_reply;
    PToken m_token;
};

}
