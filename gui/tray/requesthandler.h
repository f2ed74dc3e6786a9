// Opens service web pages in the browser already logged in: each address carries the
// user name and a one-time login token from the token store. Addresses asked for while a
// token is on its way are served by that same token.
#pragma once

#include "ptoken.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

namespace PTray {

class RequestHandler : public QObject
{
    Q_OBJECT

public:
    using UrlOpener = std::function<void(const QUrl &)>;

    explicit RequestHandler(QObject *parent = nullptr);

    // Kept only when none is stored yet.
    void setUserName(const QString &user);
    void addRequest(const QUrl &address);

    // The desktop's default handler unless a test puts its own in place.
    static void setUrlOpener(const UrlOpener &opener);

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
