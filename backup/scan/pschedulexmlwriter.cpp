#include "pschedulexmlwriter.h"

#include "pscheduleitem.h"

#include "plog.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace {

plog::Logger *writerLog()
{
    static plog::Logger *const log = plog::logger("SCHEDULE");
    return log;
}

const QString kWrittenTimeFormat = QStringLiteral("hh:mm");

}

PScheduleXmlWriter::PScheduleXmlWriter(const QFileInfo &file, QObject *parent)
    : QObject(parent)
    , m_file(file)
{
}

bool PScheduleXmlWriter::save(const QList<PScheduleItem *> &schedules)
{
    m_schedules = schedules;
    const QString path = m_file.absoluteFilePath();
    // The new content goes to a temporary file beside the schedule file and takes its name
    // only once all of it is on disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return m_error.fail(4, QStringLiteral("Could not open the xml file for ReadWrite... %1").arg(path));

    QByteArray document;
    QXmlStreamWriter xml(&document);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("schedules"));
    for (PScheduleItem *schedule : qAsConst(m_schedules)) {
        if (!schedule->validate()) {
            file.cancelWriting();
            return m_error.fail(schedule->errorCode(), schedule->errorText());
        }
        xml.writeStartElement(QStringLiteral("schedule"));
        xml.writeTextElement(QStringLiteral("label"), schedule->label());
        xml.writeTextElement(QStringLiteral("days"), schedule->daysText());
        xml.writeTextElement(QStringLiteral("start"), schedule->start().toString(kWrittenTimeFormat));
        xml.writeTextElement(QStringLiteral("maxduration"), schedule->maxDuration().toString(kWrittenTimeFormat));
        if (schedule->interrupted().isValid()) {
            xml.writeTextElement(QStringLiteral("Interupted"), schedule->interrupted().toString(Qt::TextDate));
        } else {
            if (schedule->lastCompleted().isValid())
                xml.writeTextElement(QStringLiteral("lastCompleted"), schedule->lastCompleted().toString(Qt::TextDate));
            if (schedule->lastCompletedUpload().isValid())
                xml.writeTextElement(QStringLiteral("lastCompletedUpload"),
                                     schedule->lastCompletedUpload().toString(Qt::TextDate));
        }
        if (schedule->uploadsStarted())
            xml.writeTextElement(QStringLiteral("isWorking"), QStringLiteral("True"));
        xml.writeStartElement(QStringLiteral("paths"));
        const QStringList paths = schedule->paths();
        for (const QString &p : paths)
            xml.writeTextElement(QStringLiteral("path"), p);
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    document.append('\n');

    // A short write (a full disk) may only show in the flush, and commit() does not report it.
    const qint64 written = file.write(document);
    const bool allWritten = written == document.size() && file.flush();
    if (!allWritten)
        writerLog()->debug("Failed to write %1", written);
    // An uncommitted file is discarded, and the previous one stays.
    if (!allWritten || !file.commit())
        return m_error.fail(4, QStringLiteral("Could not write the xml file %1: %2").arg(path, file.errorString()));

    // Left by an older save that was cut short; the file just written is newer.
    const QString backup = path + QStringLiteral(".save");
    if (QFile::exists(backup))
        QFile::remove(backup);
    return true;
}
