/*
 * Looks up the config folder, reads the user-dirs file there and turns its lines into a hash of
 * absolute, cleaned paths. Fixed English folder names under the home folder are the answer only
 * when the file cannot be opened. Nothing is cached, so each call reads the file again.
 */
#include "userdirs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace Platform {

namespace {

QString configHome()
{
    // An unset variable gives an empty string, which is not absolute, so it falls back to
    // ~/.config just as a relative value does.
    const QString set = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    return QDir::isAbsolutePath(set) ? set : QDir::homePath() + QStringLiteral("/.config");
}

// The file is written for the shell: "\" escapes the next character.
QString unescaped(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept: a\"b gives a"b.
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
            ++i;
        out += value.at(i);
    }
    return out;
}

QHash<QString, QString> parseXdgUserDirs(const QByteArray &text, const QString &home)
{
    // The value group takes a backslash together with the character after it, so an escaped quote
    // does not end the value. Lines starting with "#" do not match.
    static const QRegularExpression line(QStringLiteral("^\\s*XDG_([A-Z0-9_]+)_DIR\\s*=\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*$"));
    const QString homeFolder = QDir::cleanPath(home);
    QHash<QString, QString> dirs;
    for (const QString &entry : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch())
            continue;
        QString path = unescaped(match.captured(2));
        // Only "$HOME/..." and absolute paths are allowed; anything else is not a folder.
        if (path == QLatin1String("$HOME") || path.startsWith(QLatin1String("$HOME/")))
            path = homeFolder + path.mid(5);
        else if (!path.startsWith(QLatin1Char('/')))
            continue;
        // Cleaning drops a trailing slash, so "$HOME/" equals the home folder below and removes
        // what an earlier line set for that key.
        path = QDir::cleanPath(path);
        if (path == homeFolder)
            dirs.remove(match.captured(1));
        else
            dirs.insert(match.captured(1), path);
    }
    return dirs;
}

}

QHash<QString, QString> xdgUserDirs()
{
    QFile file(configHome() + QStringLiteral("/user-dirs.dirs"));
    // A file that opens is the whole answer: an empty one gives an empty hash, not the defaults.
    if (file.open(QIODevice::ReadOnly))
        return parseXdgUserDirs(file.readAll(), QDir::homePath());
    // A session without xdg-user-dirs: the folders it would have made.
    const QString home = QDir::homePath();
    return {{QStringLiteral("DESKTOP"), home + QStringLiteral("/Desktop")},
            {QStringLiteral("DOCUMENTS"), home + QStringLiteral("/Documents")},
            {QStringLiteral("DOWNLOAD"), home + QStringLiteral("/Downloads")},
            {QStringLiteral("MUSIC"), home + QStringLiteral("/Music")},
            {QStringLiteral("PICTURES"), home + QStringLiteral("/Pictures")},
            {QStringLiteral("PUBLICSHARE"), home + QStringLiteral("/Public")},
            {QStringLiteral("TEMPLATES"), home + QStringLiteral("/Templates")},
            {QStringLiteral("VIDEOS"), home + QStringLiteral("/Videos")}};
}

}
