// The result of an operation of the notification library; code 0 is success.
#pragma once

#include "pnoteglobal.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

namespace PNote {

enum ErrorCode : qint32 {
    NoError = 0,
    NotStartedError = 1,
    AlreadyStartedError = 2,
    AlreadyStartingError = 3,
    AlreadyStoppingError = 4,
    AlreadyStoppedError = 5,
    AlreadyPausedError = 6,
    AlreadyPausingError = 7,
    InvalidMessageError = 8,
    AuthenticationError = 9,
    AuthenticationFormatError = 10,
    NoWebsocketManangerError = 11,
    UnsubscribingError = 12,
    AlreadyUnSubscribingError = 13,
    UnspecifiedWebsocketError = 14,
    NotPausedError = 15,
};

// A static ASCII text; the caller does not free it.
PNOTE_EXPORT const char *ErrorCodeToString(ErrorCode code);

class PNOTE_EXPORT Error
{
public:
    Error();
    Error(ErrorCode code);
    Error(ErrorCode code, QString message, QVariant data);

    bool success() const;
    // True when the value carries an error.
    bool valid() const;
    ErrorCode code() const;
    QVariant data() const;
    QString errorString() const;

    // Only the codes are compared.
    bool operator==(ErrorCode code) const;
    bool operator!=(ErrorCode code) const;
    bool operator==(const Error &other) const;
    bool operator!=(const Error &other) const;

private:
    ErrorCode m_code = NoError;
    QString m_message;
    QVariant m_data;
};

}

Q_DECLARE_METATYPE(PNote::Error)
