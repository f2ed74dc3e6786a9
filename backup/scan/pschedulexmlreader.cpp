/*
 * Loads the schedule file whole into memory, builds one schedule object per element from a single
 * shared XML stream, then validates them all. Each stage runs only if the one before succeeded,
 * and the first failure sets the error. Schedules built before a failure stay in the list, so a
 * filled list doesn't mean success.
 */
#include "pschedulexmlreader.h"

#include "pscheduleitem.h"

#include <QFile>
#include <QSet>
#include <QXmlStreamReader>

PScheduleXmlReader::PScheduleXmlReader(const QFileInfo &file, QObject *parent)
    : QObject(parent)
    , m_file(file)
{
}

PScheduleXmlReader::~PScheduleXmlReader()
{
    qDeleteAll(m_schedules);
}

QList<PScheduleItem *> PScheduleXmlReader::takeSchedules()
{
    QList<PScheduleItem *> taken;
    // Leaves the reader's list empty, so the destructor cannot delete schedules the caller now
    // owns.
    taken.swap(m_schedules);
    return taken;
}

bool PScheduleXmlReader::read()
{
    m_file.refresh();
    // Must precede the open, because ReadWrite would create a missing file.
    if (!m_file.exists())
        return m_error.fail(4, QStringLiteral("The schedule file does not exist...."));
    QFile file(m_file.absoluteFilePath());
    if (!file.open(QIODevice::ReadWrite))
        return m_error.fail(4, QStringLiteral("Could not open the xml file for ReadWrite... %1").arg(m_file.absoluteFilePath()));
    m_content = file.readAll();
    file.close();
    if (m_content.isEmpty())
        return m_error.fail(4, QStringLiteral("Could not read any data from the file  %1").arg(m_file.absoluteFilePath()));
    if (!parse())
        return false;
    return checkSchedules();
}

bool PScheduleXmlReader::parse()
{
    QXmlStreamReader xml(m_content);
    while (!xml.atEnd() && !xml.hasError()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Whatever follows the list is not ours to read.
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("schedules"))
            break;
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("schedule")) {
            // The constructor advances this same stream past the element's end tag, so an error
            // inside it also ends the loop and is reported below.
            auto *schedule = new PScheduleItem(&xml);
            schedule->setClock(m_clock);
            m_schedules.append(schedule);
        }
    }
    if (xml.hasError())
        return m_error.fail(1, xml.errorString());
    return true;
}

bool PScheduleXmlReader::checkSchedules()
{
    QSet<QString> seen;
    for (PScheduleItem *schedule : qAsConst(m_schedules)) {
        if (!schedule->validate())
            return m_error.fail(schedule->errorCode(), schedule->errorText());
        const QStringList paths = schedule->paths();
        for (const QString &path : paths) {
            // Paths are inserted only after this loop, so "/a" listed twice in one schedule
            // passes, while "/a" in a second schedule gives code 5.
            if (seen.contains(path))
                return m_error.fail(5, QStringLiteral("The path %1 appears in more then one schedule %1").arg(path));
        }
        for (const QString &path : paths)
            seen.insert(path);
    }
    return true;
}
