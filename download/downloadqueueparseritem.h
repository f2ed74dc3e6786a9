// One listing reply of the download queue's parser (a restore's change log): it keeps the
// reply and writes each network error the reply reports to the debug log; the parser's own
// finished handling decides what the failure means. Made as a child of its reply, on the
// reply's thread, so it goes with the reply. Also the error kinds of the listing parser.
#pragma once

#include <QMetaType>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

class downloadQueueParserItem : public QObject
{
    Q_OBJECT

public:
    enum ParsingError {
        NoError = 0,
        NetworkError = 1,
        ParseError = 2,
        Aborted = 3,
    };

    // Connects the reply's error signal to error(); the reply is its parent.
    explicit downloadQueueParserItem(QNetworkReply *reply);

    QNetworkReply *reply() const { return m_reply; }

public slots:
    void error(QNetworkReply::NetworkError code);

private:
    QPointer<QNetworkReply> m_reply;
};

Q_DECLARE_METATYPE(downloadQueueParserItem::ParsingError)
