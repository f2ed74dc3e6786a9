/*
 * Writes, reads and removes one desktop entry file that starts a program with the session. set()
 * passes the command through two layers, argument quoting in execLine and then value escaping, and
 * command() undoes them in reverse order, so both pairs of functions must change together. The
 * object holds just the name; the file itself is the state.
 */
#include "autostart.h"

#include "settings/settingsbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace Platform {

namespace {

// Characters that force an Exec argument into double quotes.
bool needsQuotes(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument has to be written as "" or it would vanish between two spaces.
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

// Inside double quotes the entry format escapes ", `, $ and \ with a backslash.
QString quoteArgument(const QString &argument)
{
    QString text = argument;
    // Percent signs are doubled whether or not quotes follow, as a single one starts a field code
    // in an Exec line: 50% off becomes "50%% off".
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!needsQuotes(argument))
        return text;
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// A string value of the entry format: backslash and line breaks are escaped.
QString escapeValue(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

// Also reads \s, which escapeValue does not write. An unknown escape such as \q and a lone
// backslash at the end are kept as they are.
QString unescapeValue(const QString &value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: out += QLatin1Char('\\'); out += next;
        }
    }
    return out;
}

}

Autostart::Autostart(const QString &name)
    : m_name(name)
{
}

QString Autostart::entryPath() const
{
    return configRoot() + QStringLiteral("/autostart/") + m_name + QStringLiteral(".desktop");
}

bool Autostart::set(const QString &program, const QStringList &arguments) const
{
    const QString path = entryPath();
    // The folder may not exist yet. If it cannot be made, opening the file fails and set() returns
    // false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The text goes to a temporary file that commit() renames, so an existing entry stays whole if
    // writing fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    // The argument $x is quoted as "\$x" and then escaped, so the file holds "\\$x".
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << escapeValue(m_name) << '\n'
        << "Exec=" << escapeValue(execLine(QStringList{program} + arguments)) << '\n'
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // Hands the stream's buffered text to the file before commit(), which returns false if a write
    // failed.
    out.flush();
    return file.commit();
}

bool Autostart::remove() const
{
    QFile file(entryPath());
    // An entry that is already absent counts as removed.
    return !file.exists() || file.remove();
}

bool Autostart::exists() const
{
    return QFile::exists(entryPath());
}

QStringList Autostart::command() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups may have Exec keys of their own, so just those of the main group count.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inMainGroup && line.startsWith(QLatin1String("Exec"))) {
            // The key is compared whole: "Exec = app" is accepted, "ExecOther=app" is passed over.
            // The first match ends the search.
            const int equals = line.indexOf(QLatin1Char('='));
            if (equals < 0 || line.leftRef(equals).trimmed() != QLatin1String("Exec"))
                continue;
            return parseExecLine(unescapeValue(line.mid(equals + 1).trimmed()));
        }
    }
    return {};
}

QString Autostart::execLine(const QStringList &command)
{
    QStringList parts;
    for (const QString &argument : command)
        parts << quoteArgument(argument);
    return parts.join(QLatin1Char(' '));
}

QStringList Autostart::parseExecLine(const QString &exec)
{
    QStringList arguments;
    QString current;
    // Tells an empty quoted argument from a mere gap, since current is empty in both cases.
    bool inArgument = false;
    bool quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            // Inside quotes a backslash makes the next character literal; outside it is an
            // ordinary character. Quoted and plain pieces without a space between them join, so
            // a"b c"d gives ab cd.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                current += exec.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no space after it, and one whose quote is never closed is kept as
    // well.
    if (inArgument)
        arguments << current;
    // Undoes the doubling from quoteArgument; a single percent sign, as in %u, stays.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

}
