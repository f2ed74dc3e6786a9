// Small pieces shared by the hand-written readers of the service's XML replies.
#pragma once

#include <QString>

class QXmlStreamReader;

namespace PNXml {

// At a start tag: advances one token and, when that token is text, stores it in *out.
// Returns whether text was taken; *out is left alone otherwise.
bool readTextChild(QXmlStreamReader *reader, QString *out);

// Flag texts of the account reply: "true", "on" or "yes" in any letter case.
bool isFlagText(const QString &text);

}
