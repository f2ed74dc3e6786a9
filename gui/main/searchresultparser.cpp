/*
 * Runs one search over the network and reads the XML reply as a stream into PNFile objects.
 * Control goes from startOnOwnThread() by a queued call to startParsing(), then to finished() when
 * the reply ends, and from there through parseBytes() and parseXml() to complete() and
 * endOfLife(). m_reply is set only while a request is open, and stopping and clean-up go by it.
 * m_stopRequested is needed beside it because a stop and a time-out end the reply with the same
 * cancel error.
 */
#include "searchresultparser.h"

#include "treeitem.h"

#include "pnfile.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include "plog.h"

#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QUrlQuery>

#include <memory>

plog::Logger *searchResultParser::searchLog()
{
    static plog::Logger *const log = plog::logger("SEARCH");
    return log;
}

searchResultParser::searchResultParser(QObject *parent)
    : QObject(parent)
{
    // The results cross to the GUI thread by a queued connection.
    qRegisterMetaType<QList<PNFile *>>("QList<PNFile*>");
}

searchResultParser::~searchResultParser()
{
    // Disconnecting comes first because abort() emits finished() at once, which would otherwise
    // run the slot on an object already being destroyed. Files not yet taken still belong to this
    // object and go with it.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    qDeleteAll(m_results);
}

treeItem *searchResultParser::node() const
{
    return m_node.data();
}

void searchResultParser::setNode(treeItem *node)
{
    m_node = node;
    // The flag is kept apart from the pointer: when the node dies, m_node turns null but the flag
    // stays true, so endOfLife() still leaves the parser to its caller.
    m_lazyLoad = node != nullptr;
}

QUrl searchResultParser::searchUrl(const QString &base, const QString &user, const QString &term, int first, int max)
{
    const QList<QPair<QString, QString>> query = {{QStringLiteral("search"), term},
                                                  {QStringLiteral("first"), QString::number(first)},
                                                  {QStringLiteral("max"), QString::number(max)},
                                                  {QStringLiteral("asc"), QStringLiteral("true")}};
    QUrl url = serviceUrl(base, {user}, query);
    if (url.isValid())
        return url;
    if (user.isEmpty() || user == QLatin1String(".") || user == QLatin1String(".."))
        return QUrl();
    searchLog()->debug(QStringLiteral("falling back to QUrl::TolerantMode"));
    url = QUrl(base + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(user, {}, "+")), QUrl::TolerantMode);
    // The user name is encoded, so a query or fragment here can only come from the base, and the
    // name would then have ended up inside it.
    if (!url.isValid() || url.hasQuery() || url.hasFragment())
        return QUrl();
    QUrlQuery items;
    // QUrlQuery leaves a literal "+" alone and many servers read it as a space, so the values are
    // encoded first: "a+b c" becomes "a%2Bb%20c".
    for (const auto &item : query)
        items.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
    url.setQuery(items);
    return url;
}

QThread *searchResultParser::startOnOwnThread(searchResultParser *parser)
{
    Q_ASSERT(parser && !parser->parent() && parser->thread() == QThread::currentThread());
    auto *thread = new QThread;
    // quit() may be called from any thread; a direct call ends the thread even while the
    // thread that owns the QThread object waits for it.
    connect(parser, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    // moveToThread() has to be called from the thread the parser lives on now. The start is queued
    // after it, so startParsing() and the objects it creates belong to the new thread.
    parser->moveToThread(thread);
    if (!QMetaObject::invokeMethod(parser, "startParsing", Qt::QueuedConnection))
        searchLog()->error(QStringLiteral("Could not start the search of %1"), parser->term());
    return thread;
}

void searchResultParser::startParsing()
{
    if (m_started)
        return;
    m_started = true;
    // A stop can arrive while the start is still queued; then nothing is sent and nothing is
    // reported.
    if (m_stopRequested) {
        endOfLife();
        return;
    }
    m_manager = new QNetworkAccessManager(this);
    PNSettings *settings = PNSettings::instance();
    const QUrl url = searchUrl(settings->baseUrl(), settings->uname(), m_term, m_first, m_max);
    if (!url.isValid()) {
        searchLog()->error(QStringLiteral("No address for a search of the account \"%1\""), settings->uname());
        complete(false, tr("The search could not be sent: no account is set up"));
        endOfLife();
        return;
    }
    QNetworkRequest request(url);
    RequestIdentity::current().addHeaders(request);
    request.setTransferTimeout(m_timeoutMs);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &searchResultParser::finished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &searchResultParser::error);
}

void searchResultParser::stoprightnow()
{
    // Set before abort(), which calls finished() before it returns, and finished() reads the flag
    // to tell a stop from a time-out. Must run on the parser's thread, where the reply lives.
    m_stopRequested = true;
    if (m_reply)
        m_reply->abort();
}

void searchResultParser::error(QNetworkReply::NetworkError code)
{
    Q_UNUSED(code)
    if (m_reply)
        searchLog()->debug(QStringLiteral("searchresultparsing networkerror %1"), m_reply->errorString());
}

void searchResultParser::finished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    // Cleared before the result goes out, so a later stop finds no request to abort. The reply is
    // the sender of this call, so it may only be deleted later.
    m_reply = nullptr;
    reply->deleteLater();
    if (reply->error() == QNetworkReply::OperationCanceledError && m_stopRequested) {
        searchLog()->debug(QStringLiteral("Search of %1 stopped"), m_term);
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Nobody stopped it: the transfer time-out did.
        complete(false, tr("The service did not answer the search within %1 seconds").arg(m_timeoutMs / 1000));
    } else if (reply->error() != QNetworkReply::NoError) {
        complete(false, reply->errorString());
    } else {
        parseBytes(reply->readAll());
        // A faulty document still counts as a success: the files read before the fault are
        // reported, and the fault only goes to the log.
        if (m_parseError) {
            searchLog()->debug(QStringLiteral("Search reply of %1 read up to a fault, %2 files: %3"), m_term,
                               m_results.size(), m_parseErrorText);
        }
        complete(true, m_term);
        m_reader.clear();
    }
    endOfLife();
}

int searchResultParser::parseBytes(const QByteArray &bytes)
{
    m_reader.addData(bytes);
    parseXml();
    // The whole reply is in: a document that still waits for more was cut short.
    if (m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && !m_parseError) {
        m_parseError = true;
        m_parseErrorText = m_reader.errorString();
    }
    return m_results.size();
}

void searchResultParser::parseXml()
{
    const QLatin1String fileTag("file");
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::StartDocument)
            continue;
        // Running out of data is not recorded as a fault here, as more bytes could follow;
        // parseBytes() decides whether the document was cut short.
        if (token == QXmlStreamReader::Invalid && m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
            return;
        if (token == QXmlStreamReader::StartElement && m_reader.name() == fileTag) {
            // Read before the PNFile is made, since its constructor gets the same reader and may
            // move it past this start tag. Any non-empty "deleted" value counts, whatever it says.
            const QXmlStreamAttributes attributes = m_reader.attributes();
            const QString name = attributes.value(QLatin1String("name")).toString();
            const bool deleted = !attributes.value(QLatin1String("deleted")).isEmpty();
            auto file = std::make_unique<PNFile>(&m_reader);
            // A file cut off by the end or a fault of the document is not one the service sent.
            if (!m_reader.hasError()) {
                file->setName(name);
                file->setDeleted(deleted);
                m_results.append(file.release());
            }
        }
        if (m_reader.hasError()) {
            if (m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return;
            m_parseError = true;
            m_parseErrorText = m_reader.errorString();
            return;
        }
    }
}

QList<PNFile *> searchResultParser::takeResults()
{
    QList<PNFile *> results;
    results.swap(m_results);
    return results;
}

void searchResultParser::complete(bool success, const QString &text)
{
    emit completedSearch(takeResults(), success, text, QPrivateSignal());
}

void searchResultParser::endOfLife()
{
    if (!m_lazyLoad)
        deleteLater();
}
