// The create request of a new backup folder: one POST with an empty body to the folder's
// service address. A reply that marks the folder deleted is sent once more with "rs=true",
// which restores it on the service, announced once by restoring(name); a folder still
// marked deleted after that ends the request as failed.
//
//   startSlot ──POST──▶ reply ──mountPoint──▶ finished()
//                          └─deleted─▶ restoring(name), POST ?rs=true ─▶ reply ─▶ finished()
//
// Lives on the GUI thread. Owns its network access manager and reply (children), unless it is
// handed a manager that several requests share, which keeps their connection to the service
// between them; the sharer keeps that manager alive while requests use it. Its creator
// (createMountpointEvent) deletes it, deferred, after finished(), which comes once.
// Every request has a transfer time-out, so a stalled service ends it too.
#pragma once

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

class QAuthenticator;
class QNetworkAccessManager;

class netCreateMountpoint : public QObject
{
    Q_OBJECT

public:
    // Challenges answered with the stored credentials, counting every challenge.
    static constexpr int kMaxChallengeAnswers = 4;
    // Resends of a folder that stays deleted after its restore request.
    static constexpr int kMaxRestoreResends = 1;
    // Without a byte moving for this long the request fails.
    static constexpr int kDefaultTransferTimeoutMs = 60000;

    netCreateMountpoint();
    ~netCreateMountpoint() override;

    // Before startSlot(): requests through `manager` in place of one of its own.
    void setNetworkAccessManager(QNetworkAccessManager *manager) { m_manager = manager; }
    void setName(const QString &name) { m_name = name; }
    QString name() const { return m_name; }
    // An already encoded address.
    void setUrl(const QUrl &url) { m_url = url; }
    QUrl url() const { return m_url; }
    bool isRestoring() const { return m_restoring; }
    bool isFailed() const { return m_failed; }
    QString errorText() const { return m_errorText; }

    // Tests shorten the time-out; 0 or less restores the default.
    static void setTransferTimeout(int milliseconds);
    static int transferTimeout();

signals:
    void finished();
    void restoring(QString name);

public slots:
    // True when the request is under way; false (failed, with errorText) when it cannot start.
    bool startSlot();
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void networkFinished();
    void networkError(QNetworkReply::NetworkError code);

private:
    // Credentials go only to the service's own API host, and only over https.
    bool isServiceHost(const QUrl &url) const;
    void releaseReply();

    QString m_name;
    QUrl m_url;
    QPointer<QNetworkAccessManager> m_manager;
    bool m_managerConnected = false;
    QPointer<QNetworkReply> m_reply;
    bool m_restoring = false;
    bool m_failed = false;
    QString m_errorText;
    int m_challenges = 0;
    int m_restoreResends = 0;
};
