// A private, empty folder per test function, below the build tree.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

inline QString testTempRoot()
{
    const QString root = qEnvironmentVariable("PELTO_TEST_TMP", QDir::tempPath() + QStringLiteral("/pelto-tests"));
    QDir().mkpath(root);
    return root;
}
