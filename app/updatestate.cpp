/*
 * Builds an update state from a manifest's XML in one forward pass, and compares its version with
 * the running program's. Element texts are gathered in working variables and copied into a
 * platform's entry when that platform's element closes.
 */
#include "updatestate.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace Pelto {

QString UpdateFileEntry::toString() const
{
    return QStringLiteral("Path : %1 Checksum : %2").arg(address, md5);
}

QString UpdateManifestEntry::toString() const
{
    return QStringLiteral("Files :\nBinaryFile %1 \nScriptFile : %2").arg(binary.toString(), script.toString());
}

UpdateState::UpdateState(const QString &versionText)
    : version(PVersion::fromText(versionText))
{
}

UpdateState UpdateState::current()
{
    return UpdateState(QCoreApplication::applicationVersion());
}

UpdateState UpdateState::parse(QXmlStreamReader &reader)
{
    UpdateState state;
    QString script;
    QString bin;
    QString scriptMd5;
    QString binMd5;
    // The working texts outlive each platform element, and the last <number> anywhere wins:
    // the manifest's writers rely on both.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The name refers to the reader's current token, so the target is chosen before
            // readNext() moves on.
            const QStringRef name = reader.name();
            QString *target = nullptr;
            const bool isNumber = name == QLatin1String("number");
            if (name == QLatin1String("script"))
                target = &script;
            else if (name == QLatin1String("bin"))
                target = &bin;
            else if (name == QLatin1String("scriptmd5"))
                target = &scriptMd5;
            else if (name == QLatin1String("binmd5"))
                target = &binMd5;
            if (!isNumber && !target)
                continue;
            // An empty element such as <bin></bin> has no text token, so the earlier value of bin
            // stays.
            if (reader.readNext() != QXmlStreamReader::Characters)
                continue;
            if (isNumber)
                state.version.setVersion(reader.text().toString());
            else
                *target = reader.text().toString();
        } else if (token == QXmlStreamReader::EndElement) {
            UpdateManifestEntry *entry = nullptr;
            if (reader.name() == QLatin1String("pc"))
                entry = &state.pc;
            else if (reader.name() == QLatin1String("mac"))
                entry = &state.mac;
            // Texts must come before the closing tag to count for that platform. If pc sets script
            // to "a" and a later mac has no script, mac gets "a" too. The manifest's sizes are not
            // read, so size stays -1.
            if (entry) {
                entry->binary = UpdateFileEntry{bin, binMd5, -1};
                entry->script = UpdateFileEntry{script, scriptMd5, -1};
            }
        }
    }
    return state;
}

bool UpdateState::isNewVersion() const
{
    // The running version is read afresh from the application version, which must be set before
    // this is called; an equal version is not new.
    return version.isNewerThan(current().version);
}

QString UpdateState::toString() const
{
    // Only the pc entry is described, also when the mac entry was filled.
    if (isNewVersion())
        return QStringLiteral("New version %1").arg(pc.toString());
    return QStringLiteral("Updated %1").arg(version.toString());
}

}
