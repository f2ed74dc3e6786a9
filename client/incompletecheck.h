// Asks the service which files under one remote path have a revision whose content is
// incomplete or corrupt, and reports each so that its owner uploads it again.
#pragma once

#include "pftperrorhelper.h"
#include "phttptimeout.h"
#include "pnfile.h"

#include <QList>
#include <QPointer>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;
class QXmlStreamReader;

namespace PFTP {

// The reply's content: the files with a valid revision.
class IncompleteList
{
public:
    explicit IncompleteList(QXmlStreamReader *reader);

    QList<PNFile> files() const { return m_files; }
    bool parseError() const { return m_parseError; }
    QString parseErrorText() const { return m_parseErrorText; }

private:
    QList<PNFile> m_files;
    bool m_parseError = false;
    QString m_parseErrorText;
};

class IncompleteCheck : public PSync::PHttpTimeout, public PSync::PftpErrorHelper
{
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 30000;

    // The address is built on the web host, the white-label profile's by default.
    IncompleteCheck(const QString &path, QNetworkAccessManager *manager, const QString &webHost = QString(),
                    int timeoutMs = kTimeoutMs, int requestTimeoutMs = kTimeoutMs);
    ~IncompleteCheck() override;

    // False when there is no manager (nothing is sent).
    bool start();
    bool failed() const { return m_failed; }
    QString errorText() const { return m_errorText; }

    // Nobody sends it again: a refused check stays failed.
    bool retryRequest(QNetworkAccessManager *manager) override;
    void abandonRequest() override;
    QString requestDescription() const override;

signals:
    // Valid only while the signal is emitted: connect directly and copy what you keep.
    void addedFile(const PNFile *file);
    void finished();

public slots:
    void Timeout() override;
    void timeout();
    void finishedNetwork();

private:
    QString m_path;
    QNetworkAccessManager *m_manager;
    QString m_webHost;
    QPointer<QNetworkReply> m_reply;
    bool m_failed = false;
    QTimer m_requestTimer;
    QString m_errorText;
};

}
