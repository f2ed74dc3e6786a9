// Reads the backup schedules from the schedule file (schedule.xml) and checks every value:
// read() is true when the file was read and every schedule passed; otherwise errorCode() and
// errorText() give the first problem (1 malformed XML, 3 an illegal value, 4 no file or no
// data, 5 a path in two schedules).
//
// One reader serves one read on the GUI thread; its caller releases it. The schedules it
// made belong to the reader until takeSchedules() hands them over; those not taken die with it.
#pragma once

#include "scheduleerror.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>

class LocalClock;
class PScheduleItem;

class PScheduleXmlReader : public QObject
{
    Q_OBJECT

public:
    explicit PScheduleXmlReader(const QFileInfo &file, QObject *parent = nullptr);
    ~PScheduleXmlReader() override;

    // The clock the schedules read are given; null means the system clock.
    void setClock(const LocalClock *clock) { m_clock = clock; }

    bool read();

    // The schedules read, still owned by the reader: they die with it unless taken.
    QList<PScheduleItem *> schedules() const { return m_schedules; }
    // The schedules read, without parent; the caller owns them from now on.
    QList<PScheduleItem *> takeSchedules();

    QString errorText() const { return m_error.text; }
    int errorCode() const { return m_error.code; }

private:
    bool parse();
    bool checkSchedules();

    QList<PScheduleItem *> m_schedules;
    QFileInfo m_file;
    QByteArray m_content;
    ScheduleError m_error;
    const LocalClock *m_clock = nullptr;
};
