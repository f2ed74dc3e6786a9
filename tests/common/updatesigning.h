// Signs an update manifest as the local service's publish-update does, with the build's
// development key (PELTO_UPDATE_SIGNING_KEY, a compile definition of the test target).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// The detached signature of `manifest`; empty when openssl failed.
inline QByteArray signUpdateManifest(const QByteArray &manifest)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"),
                   QStringLiteral(PELTO_UPDATE_SIGNING_KEY)});
    if (!openssl.waitForStarted(30000))
        return {};
    openssl.write(manifest);
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return {};
    return openssl.readAllStandardOutput();
}
