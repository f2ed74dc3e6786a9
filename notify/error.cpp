/*
 * Pairs an error code with an optional message and data, and turns it into text. The code alone
 * decides success and equality; message and data are only carried along, and errorString falls
 * back on ErrorCodeToString when no message was given.
 */
#include "error.h"

namespace PNote {

const char *ErrorCodeToString(ErrorCode code)
{
    switch (code) {
    case NoError: return "Great success!";
    case NotStartedError: return "NotStartedError";
    case AlreadyStartedError: return "AlreadyStartedError";
    case AlreadyStartingError: return "AlreadyStartingError";
    case AlreadyStoppingError: return "AlreadyStoppingError";
    case AlreadyStoppedError: return "AlreadyStoppedError";
    case AlreadyPausedError: return "AlreadyPausedError";
    case AlreadyPausingError: return "AlreadyPausingError";
    case InvalidMessageError: return "InvalidMessageError";
    case AuthenticationError: return "AuthenticationError";
    case AuthenticationFormatError: return "AuthenticationFormatError";
    case NoWebsocketManangerError: return "NoWebsocketManangerError";
    case UnsubscribingError: return "UnsubscribingError";
    case AlreadyUnSubscribingError: return "AlreadyUnSubscribingError";
    case UnspecifiedWebsocketError: return "UnspecifiedWebsocketError";
    case NotPausedError: return "NotPausedError";
    }
    // Reached only by a value outside the enumeration, such as a number cast to ErrorCode; with no
    // default label in the switch, a compiler can warn when a new code lacks its case.
    return "WTF?!?!?!?!";
}

// The code keeps its initial NoError, so a bare Error() is a success.
Error::Error() = default;

Error::Error(ErrorCode code)
    : m_code(code)
{
}

Error::Error(ErrorCode code, QString message, QVariant data)
    : m_code(code)
    , m_message(std::move(message))
    , m_data(std::move(data))
{
}

bool Error::success() const
{
    return m_code == NoError;
}

bool Error::valid() const
{
    return m_code != NoError;
}

ErrorCode Error::code() const
{
    return m_code;
}

QVariant Error::data() const
{
    return m_data;
}

QString Error::errorString() const
{
    // An empty message counts as none: Error(NotPausedError) gives the text NotPausedError, and a
    // plain success gives Great success!
    if (!m_message.isEmpty())
        return m_message;
    return QString::fromLatin1(ErrorCodeToString(m_code));
}

bool Error::operator==(ErrorCode code) const
{
    return m_code == code;
}

bool Error::operator!=(ErrorCode code) const
{
    return m_code != code;
}

bool Error::operator==(const Error &other) const
{
    return m_code == other.m_code;
}

bool Error::operator!=(const Error &other) const
{
    return m_code != other.m_code;
}

}
