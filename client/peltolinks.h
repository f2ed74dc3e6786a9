// The white-label partner's web links (social page, support, FAQ, forum, home page) as the
// service returns them; the tray builds menu entries from them.
#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

class QXmlStreamReader;

class PeltoLinks
{
public:
    enum Kind {
        FacebookLink = 0,
        SupportLink = 1,
        FaqLink = 3,
        ForumLink = 5,
        HomePageLink = 6,
    };

    // Not valid, no links.
    PeltoLinks() = default;

    // A record read from a links reply; not valid, with the reader's error text, when the
    // reply could not be read.
    static PeltoLinks readXml(QXmlStreamReader *reader);

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_errorString; }
    bool hasLink(int kind) const { return m_links.contains(kind); }
    QString link(int kind) const { return m_links.value(kind); }

private:
    bool m_valid = false;
    QString m_errorString;
    QHash<int, QString> m_links;
};

Q_DECLARE_METATYPE(PeltoLinks)
