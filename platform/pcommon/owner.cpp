/*
 * Writes an owner as a single text and parses it back. The two directions mirror each other field
 * by field, so a change to the order or number of fields must be made in both.
 */
#include "owner.h"

#include <QStringList>
#include <QUrl>

namespace PeltoCommon {

namespace {
QString encodeField(const QString &field)
{
    // The encoded form is pure ASCII, so Latin-1 loses nothing: "a|b" becomes "a%7Cb".
    return QString::fromLatin1(QUrl::toPercentEncoding(field));
}

QString decodeField(const QString &field)
{
    return QUrl::fromPercentEncoding(field.toLatin1());
}
}

PathInfo::PathInfo() = default;

PathInfo::PathInfo(const QString &first, const QString &second)
    : m_first(first)
    , m_second(second)
{
}

Owner::Owner() = default;

QString Owner::toString() const
{
    if (isEmpty())
        return QString();
    return QStringList{encodeField(m_username), encodeField(m_device), encodeField(m_folder.first()),
                       encodeField(m_folder.second())}
        .join(QLatin1Char('|'));
}

Owner Owner::fromString(const QString &text)
{
    Owner owner;
    const QStringList fields = text.split(QLatin1Char('|'));
    // An empty text splits into one field and so gives the empty owner.
    if (fields.size() != 4)
        return owner;
    owner.m_username = decodeField(fields.at(0));
    owner.m_device = decodeField(fields.at(1));
    owner.m_folder = PathInfo(decodeField(fields.at(2)), decodeField(fields.at(3)));
    return owner;
}

}
