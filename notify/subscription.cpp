/*
 * Holds the last event id and the subscribed path as one value; two are equal when both parts
 * match.
 */
#include "subscription.h"

namespace PNote {

Subscription::Subscription() = default;

Subscription::Subscription(PeltoCommon::PUuid last, QString path)
    : m_last(std::move(last))
    , m_path(std::move(path))
{
}

PeltoCommon::PUuid Subscription::lastUUID() const
{
    return m_last;
}

void Subscription::setLast(PeltoCommon::PUuid last)
{
    m_last = std::move(last);
}

QString Subscription::toString() const
{
    // The id alone decides: a null one gives this text even when a path is set.
    if (m_last.isNull())
        return QStringLiteral("Invalid subscription");
    return QStringLiteral("Subscription %1 - %2").arg(m_path, m_last.toString());
}

bool Subscription::operator==(const Subscription &other) const
{
    return m_last == other.m_last && m_path == other.m_path;
}

bool Subscription::operator!=(const Subscription &other) const
{
    return !(*this == other);
}

}
