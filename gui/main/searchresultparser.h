// One search of the account's remote files: a GET of the user's root on the service with the
// term, the index of the first result and the number of results asked for, whose reply is read
// into PNFile objects and reported once through completedSearch(files, success, text). The
// receiver owns the files.
//
// Made on the GUI thread without parent; startOnOwnThread() moves it to a thread of its own,
// on which it runs and ends. Who deletes it:
//   - a new search (no node set) deletes itself after its result, and its thread then ends;
//   - a lazy load (the node of the search it fills is set) stays for its caller, which reads
//     node() and the other fields in the slot of completedSearch and then deletes it later;
//     its thread ends when it is gone.
//
//   startParsing() --GET--> finished() --+-- error ---------------> completedSearch(none, false, error text)
//                                        +-- aborted by us -------> nothing
//                                        +-- reply read --> parseXml() --> completedSearch(files, true, term)
#pragma once

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QXmlStreamReader>

class PNFile;
class QNetworkAccessManager;
class QThread;
class treeItem;

namespace plog {
class Logger;
}

class searchResultParser : public QObject
{
    Q_OBJECT

public:
    // The search box and its requests log as one component.
    static plog::Logger *searchLog();
    // Results asked for by a new search and by each lazy load.
    static constexpr int kDefaultMax = 100;
    // The longest a reply may stay silent before the search counts as failed: a box that
    // waits for a search has no other way out.
    static constexpr int kRequestTimeoutMs = 60000;

    explicit searchResultParser(QObject *parent = nullptr);
    ~searchResultParser() override;

    // Set by the creator before startParsing(); read by the receiver of completedSearch.
    int first() const { return m_first; }
    void setFirst(int first) { m_first = first; }
    int max() const { return m_max; }
    void setMax(int max) { m_max = max; }
    QString term() const { return m_term; }
    void setTerm(const QString &term) { m_term = term; }
    // The search node a lazy load fills (GUI thread only); null once that node is gone.
    treeItem *node() const;
    void setNode(treeItem *node);
    bool isLazyLoad() const { return m_lazyLoad; }
    void setRequestTimeoutMs(int ms) { m_timeoutMs = ms; }

    // The request's address: base + "/" + the user name as one path segment, then the query
    // items search, first, max and asc=true, each value percent-encoded ("+" too). Invalid
    // when no address can be made (no user name, or a base that does not parse).
    static QUrl searchUrl(const QString &base, const QString &user, const QString &term, int first, int max);

    // Moves the parser (without parent, on the calling thread) to a new thread started with
    // the caller's priority and asks it to start; connect completedSearch before. The thread
    // ends when the parser is destroyed and then deletes itself; it is answered for a caller
    // that must wait for its end (its QThread is not to be deleted by that caller while it runs).
    static QThread *startOnOwnThread(searchResultParser *parser);

    // Appends reply bytes to the reader and reads the files they complete; the number of
    // files read so far. The reader stops at the first fault of the document.
    int parseBytes(const QByteArray &bytes);
    // The files read so far, handed over.
    QList<PNFile *> takeResults();
    bool hasParseError() const { return m_parseError; }
    QString parseErrorString() const { return m_parseErrorText; }

public slots:
    void startParsing();
    // Aborts the running request; an aborted search reports nothing.
    void stoprightnow();
    void error(QNetworkReply::NetworkError code);
    void finished();
    void parseXml();

signals:
    void completedSearch(const QList<PNFile *> &results, bool success, const QString &text, QPrivateSignal);

private:
    void complete(bool success, const QString &text);
    void endOfLife();

    bool m_started = false;
    QList<PNFile *> m_results;
    QString m_parseErrorText;
    bool m_parseError = false;
    QNetworkAccessManager *m_manager = nullptr;
    QXmlStreamReader m_reader;
    QString m_term;
    QNetworkReply *m_reply = nullptr;
    int m_first = 0;
    int m_max = kDefaultMax;
    QPointer<treeItem> m_node;
    // Read on the parser's thread, where the node itself must not be looked at.
    bool m_lazyLoad = false;
    bool m_stopRequested = false;
    int m_timeoutMs = kRequestTimeoutMs;
};
