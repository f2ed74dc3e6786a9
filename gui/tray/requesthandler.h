// Opens service web pages in the browser already logged in: each address carries the
// user name and a one-time login token from the token store. Addresses asked for while a
// token is on its way are served by that same token, oldest first.
//
// The credentials go only to https pages of this brand's own web hosts (the profile's web
// and home hosts and the company host of its upgrade pages): any other address is refused
// with a log line and nothing opens.
//
// GUI thread; the tray owns the one handler for its lifetime. The token store answers by a
// queued call of receiveToken(PToken).
#pragma once

#include "ptoken.h"

#include <QList>
#include <QObject>
#include <QUrl>

namespace PTray {

class RequestHandler : public QObject
{
    Q_OBJECT

public:
    explicit RequestHandler(QObject *parent = nullptr);

    // Kept only when none is stored yet.
    void setUserName(const QString &user);
    QString userName() const { return m_user; }
    void addRequest(const QUrl &address);

    // Whether the login token may travel with the address: https on the profile's web, home
    // or company host (the host with its port, as the deployment names it).
    static bool isSignedInAddress(const QUrl &address);

public slots:
    void receiveToken(PToken token);

private:
    void startNextRequest();
    void open(const QUrl &address, const PToken &token);

    QList<QUrl> m_pending;
    QUrl m_current;
    QString m_user;
};

}
