/*
 * Builds the JSON texts sent to the server from templates, with jsonEscaped() applied to the
 * variable parts so that a quote or backslash in them cannot end the string early.
 */
#include "protocolmessages.h"

namespace PNote {

QString jsonEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (u < 0x20)
                out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString subscribeMessage(QString path, QString userAgent)
{
    // One arg() call fills both places in a single pass; chained calls would take a %2 inside the
    // path for the second placeholder.
    return QStringLiteral("{\"SUBSCRIBE\":{\"path\":\"%1\",\"UA\":\"%2\"}}")
        .arg(jsonEscaped(path), jsonEscaped(userAgent));
}

QString getRangeMessage(PeltoCommon::PUuid from, PeltoCommon::PUuid to)
{
    return QStringLiteral("{\"GET_RANGE\":{\"FROM\":\"%1\",\"TO\":\"%2\"}}")
        .arg(jsonEscaped(from.toString()), jsonEscaped(to.toString()));
}

QString pingMessage()
{
    return QStringLiteral("{\"PING\":\"Ok\"}");
}

}
