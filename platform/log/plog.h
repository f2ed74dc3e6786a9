// The logging layer that every component writes through: named loggers with the levels
// TRACE to FATAL, one rotating log file shared by all of them.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}

namespace plog {

// The numbers that the logging entry takes as its level.
enum class Level : int {
    Trace = 64,
    Debug = 96,
    Info = 128,
    Warn = 150,
    Error = 182,
    Fatal = 214,
    Off = 255,
};

namespace detail {
inline QString toText(const QString &s) { return s; }
inline QString toText(const char *s) { return QString::fromUtf8(s); }
inline QString toText(const QByteArray &s) { return QString::fromUtf8(s); }
inline QString toText(const QStringList &l) { return l.join(QLatin1String(", ")); }
inline QString toText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString toText(QChar c) { return QString(c); }
template <typename T>
QString toText(const T &v)
{
    if constexpr (std::is_enum_v<T>)
        return QString::number(static_cast<qint64>(v));
    else if constexpr (std::is_arithmetic_v<T>)
        return QString::number(v);
    else
        return QVariant::fromValue(v).toString();
}
// Fills %1..%99 in one pass, so that an argument holding "%2" is never expanded again.
QString substitute(const QString &format, const QStringList &args);
}

class Logger
{
public:
    explicit Logger(const QString &name, std::shared_ptr<spdlog::logger> impl);
    ~Logger();

    const QString &name() const { return m_name; }
    bool isEnabled(Level level) const;
    void log(Level level, const QString &message) const;
    void setThreshold(Level level);

    template <typename... Args>
    void trace(const QString &format, const Args &...args) const { emitAt(Level::Trace, format, args...); }
    template <typename... Args>
    void debug(const QString &format, const Args &...args) const { emitAt(Level::Debug, format, args...); }
    template <typename... Args>
    void info(const QString &format, const Args &...args) const { emitAt(Level::Info, format, args...); }
    template <typename... Args>
    void warn(const QString &format, const Args &...args) const { emitAt(Level::Warn, format, args...); }
    template <typename... Args>
    void error(const QString &format, const Args &...args) const { emitAt(Level::Error, format, args...); }
    template <typename... Args>
    void fatal(const QString &format, const Args &...args) const { emitAt(Level::Fatal, format, args...); }

private:
    template <typename... Args>
    void emitAt(Level level, const QString &format, const Args &...args) const
    {
        if (!isEnabled(level))
            return;
        if constexpr (sizeof...(Args) == 0)
            log(level, format);
        else
            log(level, detail::substitute(format, QStringList{detail::toText(args)...}));
    }

    QString m_name;
    std::shared_ptr<spdlog::logger> m_impl;
};

// The logger of that name, made on first use and kept for the life of the process.
Logger *logger(const char *name);
Logger *logger(const QString &name);

// Current level of every logger.
Level level();
void setLevel(Level level);
Level levelFromNumber(int number);

// Extra destinations beside the log file (tests read log lines through one).
void addSink(const std::shared_ptr<spdlog::sinks::sink> &sink);
void removeSink(const std::shared_ptr<spdlog::sinks::sink> &sink);

// Collects the lines written while it lives; for tests and diagnostics.
class Capture
{
public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    QStringList lines() const;
    bool contains(const QString &text) const;
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}

// The logging library's entry: rotating files of maxFileSize bytes, maxFiles of them kept,
// at `path`, with the level given as its number. True when the log file could be opened.
class PLogger
{
public:
    static bool InitLogging(int maxFiles, qint64 maxFileSize, const QString &path, int level);
    static void Shutdown();
};
