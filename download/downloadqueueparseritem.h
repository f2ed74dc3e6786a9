// One item of the download queue's listing parser; here only its error kinds.
#pragma once

#include <QMetaType>

class downloadQueueParserItem
{
public:
    enum ParsingError {
        NoError = 0,
        NetworkError = 1,
        ParseError = 2,
        Aborted = 3,
    };
};

Q_DECLARE_METATYPE(downloadQueueParserItem::ParsingError)
