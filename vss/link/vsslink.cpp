/*
 * Turns the link's values into text and bytes and back. Result codes and words are looked up in
 * one table from both sides, so a pair added there works in both directions. workBody() joins a
 * request with "?" and splitBody() takes it apart in the same order.
 */
#include "vsslink.h"

#include <array>
#include <utility>

namespace VssLink {

namespace {

const std::array<std::pair<int, const char *>, 7> kWords = {{
    {InitialFail, "MSG_HELLOWORK_RESPONSE_INITIALFAIL"},
    {Success, "MSG_HELLOWORK_RESPONSE_SUCCESS"},
    {PartialSuccess, "MSG_HELLOWORK_RESPONSE_PARTIAL_SUCCESS"},
    {Fail, "MSG_HELLOWORK_RESPONSE_FAIL"},
    {VssFail, "MSG_HELLOWORK_RESPONSE_VSSFAIL"},
    {NoFilesError, "MSG_HELLOWORK_RESPONSE_NOFILESTOCOPY"},
    {InvalidCopyLocation, "MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION"},
}};

}

QString endpoint(int port)
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

QString resultWord(int code)
{
    for (const auto &entry : kWords) {
        if (entry.first == code)
            return QString::fromLatin1(entry.second);
    }
    return QString::fromLatin1(kUnknownErrorWord);
}

std::optional<int> resultCodeOfWord(const QString &word)
{
    for (const auto &entry : kWords) {
        if (word == QLatin1String(entry.second))
            return entry.first;
    }
    return std::nullopt;
}

QByteArray workBody(const QString &location, const QStringList &files)
{
    // For location /tmp/c and file /a/f the text is PELTO_VSS_HELLO_WORK_REQUEST?/tmp/c?/a/f? and
    // a zero byte follows; splitBody() then gives four parts, the last being that zero byte.
    QString text = QString::fromLatin1(kWorkWord) + QLatin1Char('?') + location + QLatin1Char('?');
    for (const QString &file : files)
        text += file + QLatin1Char('?');
    QByteArray body = text.toUtf8();
    body.append('\0');
    return body;
}

QStringList splitBody(const QByteArray &body)
{
    // The whole body, the closing zero byte included: the service reads it as the last part.
    return QString::fromUtf8(body.constData(), body.size()).split(QLatin1Char('?'), Qt::KeepEmptyParts);
}

}
