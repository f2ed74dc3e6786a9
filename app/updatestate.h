// What one update check found: the version the manifest offers and, per platform, the update
// program and the update script that install it.
#pragma once

#include "pversion.h"

#include <QByteArray>
#include <QString>

class QXmlStreamReader;

namespace Pelto {

// One file of an update. In the updater's record of a finished download, `address` is the
// local file and `size` the byte total the transfer reported.
struct UpdateFileEntry
{
    QString address;
    QString md5; // hexadecimal
    qint64 size = -1;

    // "Path : %1 Checksum : %2".
    QString toString() const;
};

struct UpdateManifestEntry
{
    UpdateFileEntry binary;
    UpdateFileEntry script;

    // "Files :\nBinaryFile %1 \nScriptFile : %2".
    QString toString() const;
};

// Copied by value; every connection that carries it is direct, so it is no meta-type.
class UpdateState
{
public:
    UpdateState() = default;
    // The version read as PVersion::fromText, both entries empty.
    explicit UpdateState(const QString &versionText);

    // The running program: the application version, both entries empty.
    static UpdateState current();

    // Reads an update manifest (versions.xml) to its end or to its first XML error; what
    // was read until then stands.
    static UpdateState parse(QXmlStreamReader &reader);

    // The offered version is newer than the running one.
    bool isNewVersion() const;

    // "New version %1" with the pc entry when newer, else "Updated %1" with the version.
    QString toString() const;

    UpdateManifestEntry pcEntry() const { return pc; }

    PVersion version;
    UpdateManifestEntry mac; // read, never used
    UpdateManifestEntry pc;
    // The manifest exactly as fetched and its detached signature (empty when the site has
    // none). An update installs only what the signed bytes name, never these fields alone.
    QByteArray manifest;
    QByteArray signature;
};

}
