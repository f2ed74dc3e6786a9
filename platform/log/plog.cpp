/*
 * Sends the lines of every named logger through one shared distributing sink, so a log file or
 * capture attached later also hears loggers made earlier. A line that passes its logger's
 * threshold has its placeholders filled and is flushed at once. The registry's mutex guards the
 * logger map, the level and the file sink's slot, while the distributing sink locks itself.
 * Loggers work before InitLogging and after Shutdown; their lines then reach only the other sinks
 * attached.
 */
#include "plog.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <map>
#include <mutex>

#include <sys/stat.h>

namespace plog {

namespace {

// One line format for every line of the file, whenever its logger was made.
constexpr char kLinePattern[] = "%Y-%m-%d %H:%M:%S.%e [%t] %-5l %n - %v";

spdlog::level::level_enum toSpd(Level level)
{
    switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Fatal: return spdlog::level::critical;
    case Level::Off: break;
    }
    return spdlog::level::off;
}

struct Registry
{
    QMutex mutex;
    std::map<QString, Logger *> loggers;
    // Each logger gets this pointer when it is made, so the object must stay the same; only the
    // sinks inside it change.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    // Null before InitLogging and after Shutdown; kept so that the file's sink can be taken out
    // again.
    std::shared_ptr<spdlog::sinks::sink> fileSink;
    Level level = Level::Info;
};

Registry &registry()
{
    static Registry *r = new Registry; // never freed: loggers outlive every static object
    return *r;
}

}

QString detail::substitute(const QString &format, const QStringList &args)
{
    QString out;
    out.reserve(format.size() + 16 * args.size());
    const int n = format.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('%') && i + 1 < n && format.at(i + 1).isDigit()) {
            int j = i + 1;
            int number = 0;
            // At most two digits are read. With three arguments "%10" names none and stays as
            // written, rather than becoming the first argument and a "0"; with twelve, "%123"
            // gives the twelfth followed by "3".
            while (j < n && format.at(j).isDigit() && j < i + 3) {
                number = number * 10 + format.at(j).digitValue();
                ++j;
            }
            if (number >= 1 && number <= args.size()) {
                out += args.at(number - 1);
                // The loop's own increment then lands on the first character after the number.
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

Logger::Logger(const QString &name, std::shared_ptr<spdlog::logger> impl)
    : m_name(name)
    , m_impl(std::move(impl))
{
}

Logger::~Logger() = default;

bool Logger::isEnabled(Level level) const
{
    return m_impl->should_log(toSpd(level));
}

void Logger::setThreshold(Level level)
{
    m_impl->set_level(toSpd(level));
}

void Logger::log(Level level, const QString &message) const
{
    const QByteArray utf8 = message.toUtf8();
    // Passed as finished text, not as a format, so braces in a message stay as they are.
    m_impl->log(toSpd(level), spdlog::string_view_t(utf8.constData(), size_t(utf8.size())));
    // Every line reaches the file at once: a client that hangs or is killed still leaves
    // the lines that lead up to it.
    m_impl->flush();
}

Logger *logger(const QString &name)
{
    Registry &r = registry();
    // Look-up and creation share one lock, so two threads asking for a new name get the same
    // logger.
    QMutexLocker lock(&r.mutex);
    auto it = r.loggers.find(name);
    if (it != r.loggers.end())
        return it->second;
    auto impl = std::make_shared<spdlog::logger>(name.toStdString(), r.sinks);
    impl->set_level(toSpd(r.level));
    impl->set_pattern(kLinePattern);
    auto *made = new Logger(name, std::move(impl));
    r.loggers.emplace(name, made);
    return made;
}

Logger *logger(const char *name)
{
    return logger(QString::fromUtf8(name));
}

// Rounds a number up to the next level: 100 is above Debug (96) and gives Info (128). Numbers up
// to 64, negative ones included, give Trace; those above 214 give Off.
Level levelFromNumber(int number)
{
    if (number <= int(Level::Trace))
        return Level::Trace;
    if (number <= int(Level::Debug))
        return Level::Debug;
    if (number <= int(Level::Info))
        return Level::Info;
    if (number <= int(Level::Warn))
        return Level::Warn;
    if (number <= int(Level::Error))
        return Level::Error;
    if (number <= int(Level::Fatal))
        return Level::Fatal;
    return Level::Off;
}

Level level()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.level;
}

void setLevel(Level level)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // Stored for loggers made later and pushed to the existing ones under the same lock, so a
    // logger made meanwhile cannot miss the change.
    r.level = level;
    for (auto &entry : r.loggers)
        entry.second->setThreshold(level);
}

void addSink(const std::shared_ptr<spdlog::sinks::sink> &sink)
{
    // The registry's mutex is not needed: the pointer does not change and the distributing sink
    // guards its own list.
    registry().sinks->add_sink(sink);
}

void removeSink(const std::shared_ptr<spdlog::sinks::sink> &sink)
{
    registry().sinks->remove_sink(sink);
}

namespace {
// The base class holds mutex_ while it calls sink_it_, which therefore must not lock it again;
// snapshot and clear are called from outside and must.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    QStringList snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.clear();
    }

protected:
    QStringList lines;
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        lines << QString::fromUtf8(msg.logger_name.data(), int(msg.logger_name.size())) + QLatin1String(" - ")
                + QString::fromUtf8(msg.payload.data(), int(msg.payload.size()));
    }
    void flush_() override { }
};
}

struct Capture::Impl
{
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

Capture::Capture()
    : d(new Impl)
{
    addSink(d->sink);
}

Capture::~Capture()
{
    removeSink(d->sink);
}

QStringList Capture::lines() const
{
    return d->sink->snapshot();
}

bool Capture::contains(const QString &text) const
{
    // Searches a copy, so logging threads are not held up. Each line starts with its logger's
    // name, so the text may match there too.
    const QStringList all = lines();
    for (const QString &line : all)
        if (line.contains(text))
            return true;
    return false;
}

void Capture::clear()
{
    d->sink->clear();
}

}

// Both failures return before the registry is changed, so an earlier file sink and level stay in
// force.
bool PLogger::InitLogging(int maxFiles, qint64 maxFileSize, const QString &path, int level)
{
    using namespace plog;
    Registry &r = registry();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // The log is the user's alone, also each new file that a rotation opens, whatever the umask.
    spdlog::file_event_handlers events;
    events.after_open = [](const spdlog::filename_t &, std::FILE *stream) {
        if (stream)
            ::fchmod(::fileno(stream), S_IRUSR | S_IWUSR);
    };
    std::shared_ptr<spdlog::sinks::sink> file;
    try {
        // The false argument means no rotation on opening: a log already there is continued.
        file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            QFile::encodeName(info.absoluteFilePath()).toStdString(), size_t(maxFileSize), size_t(maxFiles), false,
            events);
    } catch (const spdlog::spdlog_ex &) {
        return false;
    }
    // Loggers made before this point set their format on the sinks of that time only.
    file->set_pattern(kLinePattern);
    {
        // This lock must end with the block, because setLevel below takes the same non-recursive
        // mutex and would deadlock.
        QMutexLocker lock(&r.mutex);
        if (r.fileSink)
            r.sinks->remove_sink(r.fileSink);
        r.fileSink = file;
    }
    r.sinks->add_sink(file);
    setLevel(levelFromNumber(level));
    return true;
}

// Detaches only the file: loggers, level and other sinks stay. A second call does nothing, and
// InitLogging may attach a file again.
void PLogger::Shutdown()
{
    using namespace plog;
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    if (r.fileSink) {
        r.fileSink->flush();
        r.sinks->remove_sink(r.fileSink);
        r.fileSink.reset();
    }
}
