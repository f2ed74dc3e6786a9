#include "peltolinks.h"

#include <QXmlStreamReader>

namespace {

// Element names in the order they are tested.
struct LinkElement
{
    const char *name;
    int kind;
};

constexpr LinkElement kLinkElements[] = {
    {"facebookLink", PeltoLinks::FacebookLink}, {"faqLink", PeltoLinks::FaqLink},
    {"supportLink", PeltoLinks::SupportLink},   {"homePageLink", PeltoLinks::HomePageLink},
    {"forumLink", PeltoLinks::ForumLink},
};

}

// Each link is its own element's text. White space between the elements of an indented
// reply belongs to no link, so it can never replace one.
PeltoLinks PeltoLinks::readXml(QXmlStreamReader *reader)
{
    PeltoLinks links;
    links.m_valid = true;
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (!reader->isStartElement())
            continue;
        for (const LinkElement &element : kLinkElements) {
            if (reader->name() != QLatin1String(element.name))
                continue;
            const QString text = reader->readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            if (!reader->hasError() && !text.isEmpty())
                links.m_links.insert(element.kind, text);
            break;
        }
    }
    if (reader->hasError()) {
        links.m_valid = false;
        links.m_errorString = reader->errorString();
    }
    return links;
}
