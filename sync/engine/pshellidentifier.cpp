/*
 * Gives the item states readable names for log lines and registers their type so that queued calls
 * can carry them.
 */
#include "pshellidentifier.h"

namespace PShellAPI {

QString identifierName(qint64 identifier)
{
    switch (identifier) {
    case Invalid:
        return QStringLiteral("Invalid");
    case Updated:
        return QStringLiteral("Updated");
    case Working:
        return QStringLiteral("Working");
    case Error:
        return QStringLiteral("Error");
    default:
        return QString();
    }
}

void registerIdentifierType()
{
    qRegisterMetaType<PShellAPI::Identifier>("PShellAPI::Identifier");
}

}
