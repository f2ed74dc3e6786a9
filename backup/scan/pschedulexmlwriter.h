// Writes the backup schedules to the schedule file (schedule.xml). The file is replaced
// atomically: a save that fails at any step leaves the previous file as it was, and no
// backup copy is needed, so none is ever put back over a newer file.
//
// One writer serves one save on the GUI thread; its caller releases it. It does not own the
// schedules it writes (it validates them, which may record an error on a schedule).
#pragma once

#include "scheduleerror.h"

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>

class PScheduleItem;

class PScheduleXmlWriter : public QObject
{
    Q_OBJECT

public:
    explicit PScheduleXmlWriter(const QFileInfo &file, QObject *parent = nullptr);

    // True when the file holds the schedules; else errorCode() 3 (an illegal value) or 4 (the
    // file could not be written) with its text.
    bool save(const QList<PScheduleItem *> &schedules);

    QString errorText() const { return m_error.text; }
    int errorCode() const { return m_error.code; }

private:

    QFileInfo m_file;
    QList<PScheduleItem *> m_schedules;
    ScheduleError m_error;
};
