// The service's replies kept as files under tests/fixtures/xml, each in an indented and a
// compact form where the form matters to a reader.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#ifndef PELTO_XML_FIXTURES
#error "PELTO_XML_FIXTURES must name the fixture folder"
#endif

inline QByteArray xmlFixture(const QString &name)
{
    QFile file(QStringLiteral(PELTO_XML_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Missing fixture %s", qPrintable(file.fileName()));
        return QByteArray();
    }
    return file.readAll();
}

// The indented and the compact file of one reply, as rows of a data table.
inline void addBothForms(const char *reply)
{
    for (const char *form : {"indented", "compact"}) {
        const QString name = QStringLiteral("%1.%2.xml").arg(QLatin1String(reply), QLatin1String(form));
        QTest::newRow(qPrintable(name)) << name;
    }
}
