// The client's messages to the notification server: fixed templates whose placeholders
// are filled with JSON-escaped texts.
#pragma once

#include <pcommon/puuid.h>

#include <QString>

namespace PNote {

QString jsonEscaped(const QString &text);
QString subscribeMessage(QString path, QString userAgent);
QString getRangeMessage(PeltoCommon::PUuid from, PeltoCommon::PUuid to);
QString pingMessage();

}
