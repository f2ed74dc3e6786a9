#include "syncfilesystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <limits>

QString driveRootOf(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Z]{1}:"), QRegularExpression::CaseInsensitiveOption);
    if (drive.match(path.left(2)).hasMatch())
        return path.left(3);
    return QString();
}

bool pathExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

qint64 fileSizeOf(const QString &path)
{
    struct stat info;
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0)
        return qint64(info.st_size);
    return QFileInfo(path).size();
}

bool isSubPath(const QString &root, const QString &path)
{
    if (path.size() <= root.size())
        return false;
    if (root.endsWith(QLatin1Char('/')))
        return path.left(root.size()).compare(root, Qt::CaseInsensitive) == 0;
    return path.left(root.size() + 1).compare(root + QLatin1Char('/'), Qt::CaseInsensitive) == 0;
}

QString numberedFileName(const QString &name)
{
    static const QRegularExpression whole(
        QRegularExpression::anchoredPattern(QStringLiteral(".*\\(\\s*\\-?\\d+\\s*\\)")),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression group(QStringLiteral("(\\s*\\-?\\d+\\s*)\\)"));
    if (!whole.match(name).hasMatch()) {
        qDebug() << "no hit" << whole.pattern() << name;
        return name + QStringLiteral(" (1)");
    }
    int end = -1;
    QString captured;
    QRegularExpressionMatchIterator matches = group.globalMatch(name);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        end = match.capturedEnd(0);
        captured = match.captured(1);
    }
    bool ok = false;
    const int number = captured.trimmed().toInt(&ok);
    if (!ok || number == std::numeric_limits<int>::max()) {
        qDebug() << "no 'N' for add";
        return name + QStringLiteral(" (1)");
    }
    int leading = 0;
    while (leading < captured.size() && captured.at(leading) == QLatin1Char(' '))
        ++leading;
    int digits = 0;
    int trailing = 0;
    for (int i = leading; i < captured.size(); ++i) {
        if (captured.at(i) == QLatin1Char(' '))
            ++trailing;
        else
            ++digits;
    }
    const QString replacement = QStringLiteral("(%1%2%3)")
                                    .arg(QString(qMin(leading, 6), QLatin1Char(' ')), QString::number(number + 1),
                                         QString(qMin(trailing, 6), QLatin1Char(' ')));
    const int start = end - digits - trailing - leading - 2;
    return name.left(start) + replacement;
}

bool removeFileForced(const QString &path)
{
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (file.remove())
        return true;
    if (!file.exists())
        return false;
    // A read-only file: some file systems (and the owner's own habits) refuse its removal.
    if (!file.setPermissions(file.permissions() | QFileDevice::WriteOwner))
        return false;
    return file.remove();
}
