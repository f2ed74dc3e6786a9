// The schedule file schedule.xml: its exact form, the same file as Python's ElementTree and
// xmllint read it, a file made by Python through our reader and writer, the reader's checks
// and failures, and saves that replace or keep the previous file.
#include "pscheduleitem.h"
#include "pschedulexmlreader.h"
#include "pschedulexmlwriter.h"

#include "testtmp.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Outcome of one child process. exitCode stays -1 when the program did not start or crashed, so a
// check for 0 covers those cases along with the program's own failures.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects its output. The entries of env are laid over the
// inherited environment last, so a caller can override anything set before them, PYTHONIOENCODING
// included.
Run runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Python otherwise picks its output encoding from the locale. The callers decode the output as
    // UTF-8, and the test paths hold a non-ASCII letter.
    environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    for (const QString &key : env.keys())
        environment.insert(key, env.value(key));
    process.setProcessEnvironment(environment);
    process.start(program, args);
    Run run;
    // With no process there is no stderr to read, so Qt's own reason takes its place in err and
    // exitCode keeps its -1.
    if (!process.waitForStarted(10000)) {
        run.err = process.errorString().toUtf8();
        return run;
    }
    process.waitForFinished(30000);
    // After a crash exitCode() carries no meaning, hence the separate -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// ElementTree's reading of a file: one line per element.
QStringList describedByPython(const QString &file)
{
    const Run run = runProgram(QStringLiteral(PELTO_PYTHON3), {QStringLiteral(SCHEDULE_PEER), QStringLiteral("describe"), file});
    if (run.exitCode != 0) {
        qWarning() << "python describe failed:" << run.err;
        // A marker line instead of an empty list, so that a failed run stands out when compared
        // with expected lines.
        return {QStringLiteral("<failed>")};
    }
    // Python's output ends in a line break; skipping empty parts keeps that from adding an empty
    // last entry.
    return QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// An unreadable or absent file yields a marker, which keeps it distinct from a file that is there
// but empty.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces the whole content; the folder must already exist. A short write counts as a failure,
// and the reason goes to the log because callers only see the bool.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        qWarning() << "cannot write" << path << file.errorString();
        return false;
    }
    return true;
}

// An unset time becomes "-", so the lines built by describe() show plainly that a date is absent.
// A set one reads like 2024-03-02T22:14:05.
QString iso(const QDateTime &at)
{
    return at.isValid() ? at.toString(Qt::ISODate) : QStringLiteral("-");
}

// What our reader made of one schedule.
QString describe(const PScheduleItem *s)
{
    // All nine values go into one arg() call, which substitutes them in a single pass; chained
    // calls would also replace a "%2" that came in with a label or path. A schedule "a" at 10:00
    // without days or paths starts "a||10:00|00:00||incomplete=no".
    return QStringLiteral("%1|%2|%3|%4|%5|incomplete=%6|lastCompleted=%7|lastCompletedUpload=%8|interrupted=%9")
        .arg(s->label(), s->days().join(QLatin1Char(',')), s->start().toString(QStringLiteral("hh:mm")),
             s->maxDuration().toString(QStringLiteral("hh:mm")), s->paths().join(QLatin1Char(';')),
             s->lastRunIncomplete() ? QStringLiteral("yes") : QStringLiteral("no"), iso(s->lastCompleted()),
             iso(s->lastCompletedUpload()), iso(s->interrupted()));
}

// The inner text goes in as it stands, neither escaped nor checked, which lets the failure rows
// pass in malformed XML.
QByteArray schedulesDocument(const QByteArray &inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedules>" + inner + "</schedules>\n";
}

// The file size limit of this process, lowered while it lives: writes past it fail with EFBIG.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Must come before the limit is lowered: a write past the limit raises SIGXFSZ, whose
        // default action ends the process. Ignored, the write returns an error that the code under
        // test can handle.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_ok = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        rlimit lowered = m_old;
        // Only the soft limit changes. With the hard limit untouched, an unprivileged process may
        // raise the soft one again in the destructor.
        lowered.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the signal handler returns, so the default action is never
        // in force together with the low limit.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // True only if the old limit was read and the new one set. Tests check it first, since without
    // the limit a save would simply succeed.
    bool isActive() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

}

// Qt Test runs the private slots in turn and calls init() before each test function and each data
// row, so every one begins with a fresh folder and no schedules. Reader and writer are checked
// against literal text, against each other and against the outside programs.
class ScheduleXmlTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void writesTheFileFormat();
    void peersReadWhatWeWrite();
    void fileMadeByPythonRoundTrips();
    // Qt Test pairs a function with its rows through the _data suffix; renaming one without the
    // other leaves the test without data.
    void readerFailures_data();
    void readerFailures();
    void readerAccepts_data();
    void readerAccepts();
    void saveReplacesThePreviousFile();
    void failedSaveKeepsThePreviousFile_data();
    void failedSaveKeepsThePreviousFile();

private:
    // Computed from the current folder on each call, so a path kept from before init() would point
    // into a folder that is gone.
    QString schedulePath() const { return m_dir->filePath(QStringLiteral("schedule.xml")); }
    // The pointers are borrowed from m_owned and hold only until the next call or the next init().
    QList<PScheduleItem *> twoSchedules();
    bool saveTwoSchedules();

    // Replacing the object deletes the previous folder with its content, as QTemporaryDir removes
    // its folder when destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Keeps the items of twoSchedules() alive: index 0 is the default schedule, index 1 the one
    // with every value set. Tests reach in by index to alter an item after a save.
    std::vector<std::unique_ptr<PScheduleItem>> m_owned;
};

void ScheduleXmlTest::init()
{
    // A folder name with a space, as a data folder may have.
    m_dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/schedule files XXXXXX"));
    // A failure here makes Qt Test skip the test function itself, so no test runs without its
    // folder.
    QVERIFY(m_dir->isValid());
    m_owned.clear();
}

// The default schedule and one that holds every element the writer knows.
QList<PScheduleItem *> ScheduleXmlTest::twoSchedules()
{
    // Destroys the items of an earlier call, so each call starts from unaltered schedules,
    // whatever a test set on them before.
    m_owned.clear();
    // No setter is called: the label "default", all seven days and the 00:00 times expected in the
    // file are the item's own initial values.
    m_owned.push_back(std::make_unique<PScheduleItem>());
    auto evening = std::make_unique<PScheduleItem>();
    // Holds the characters that XML text must escape, so that a writer pasting raw text would be
    // noticed.
    evening->setLabel(QStringLiteral("evenings & <weekends>"));
    // One day in lower case, one capitalised: the spelling has to survive writing and reading
    // unchanged.
    evening->setDays({QStringLiteral("monday"), QStringLiteral("Saturday")});
    evening->setStart(QTime(21, 5));
    evening->setMaxDuration(QTime(2, 30));
    evening->setLastCompleted(QDateTime(QDate(2024, 3, 2), QTime(22, 14, 5)));
    evening->setLastCompletedUpload(QDateTime(QDate(2024, 3, 2), QTime(23, 1, 0)));
    // This is the value that appears in the file as isWorking with the text True, and comes back
    // from the reader as incomplete=yes.
    evening->setUploadsStarted(true);
    evening->setPaths({QStringLiteral("/home/anna/Kuvat"), QStringLiteral("/home/anna/Työ & koti")});
    m_owned.push_back(std::move(evening));
    return {m_owned[0].get(), m_owned[1].get()};
}

// Rebuilds both schedules and saves them. The writer is local, so its error code and text are
// logged here before they are lost.
bool ScheduleXmlTest::saveTwoSchedules()
{
    PScheduleXmlWriter writer{QFileInfo(schedulePath())};
    if (!writer.save(twoSchedules())) {
        qWarning() << "save failed:" << writer.errorCode() << writer.errorText();
        return false;
    }
    return true;
}

// Would catch: a changed element name or order, a lost indentation or final line break,
// spaces between the days, a localised or ISO date-time.
void ScheduleXmlTest::writesTheFileFormat()
{
    QVERIFY(saveTwoSchedules());
    // Unset dates and flags are left out altogether, while an empty path list still gives a
    // self-closed paths element. The dates follow the C style with an unpadded day, "Mar 2", and
    // the document ends in two line breaks.
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<schedules>\n"
                                "    <schedule>\n"
                                "        <label>default</label>\n"
                                "        <days>Monday,Tuesday,Wednesday,Thursday,Friday,Saturday,Sunday</days>\n"
                                "        <start>00:00</start>\n"
                                "        <maxduration>00:00</maxduration>\n"
                                "        <paths/>\n"
                                "    </schedule>\n"
                                "    <schedule>\n"
                                "        <label>evenings &amp; &lt;weekends&gt;</label>\n"
                                "        <days>monday,Saturday</days>\n"
                                "        <start>21:05</start>\n"
                                "        <maxduration>02:30</maxduration>\n"
                                "        <lastCompleted>Sat Mar 2 22:14:05 2024</lastCompleted>\n"
                                "        <lastCompletedUpload>Sat Mar 2 23:01:00 2024</lastCompletedUpload>\n"
                                "        <isWorking>True</isWorking>\n"
                                "        <paths>\n"
                                "            <path>/home/anna/Kuvat</path>\n"
                                "            <path>/home/anna/Työ &amp; koti</path>\n"
                                "        </paths>\n"
                                "    </schedule>\n"
                                "</schedules>\n"
                                "\n";
    QCOMPARE(QString::fromUtf8(fileContent(schedulePath())), QString::fromUtf8(expected));

    // An interrupted run is stored as such; the completion times of the run before it are not.
    m_owned[1]->setInterrupted(QDateTime(QDate(2024, 3, 9), QTime(23, 35, 59)));
    // Saves to the same path again, now with one schedule only, so the content read below comes
    // from this second save.
    PScheduleXmlWriter writer{QFileInfo(schedulePath())};
    QVERIFY(writer.save({m_owned[1].get()}));
    const QByteArray content = fileContent(schedulePath());
    // The odd spelling of the element is part of the file format; changing it on one side would
    // lose the value in existing files.
    QVERIFY2(content.contains("        <Interupted>Sat Mar 9 23:35:59 2024</Interupted>\n"), content.constData());
    // One search covers both completion elements, as lastCompletedUpload begins with the same
    // letters.
    QVERIFY2(!content.contains("lastCompleted"), content.constData());
    PScheduleXmlReader reader{QFileInfo(schedulePath())};
    QVERIFY2(reader.read(), qPrintable(reader.errorText()));
    QCOMPARE(reader.schedules().size(), 1);
    // incomplete=yes stems from the isWorking element, not from the interruption: the second
    // schedule made by Python is interrupted and still reads incomplete=no.
    QCOMPARE(describe(reader.schedules().at(0)),
             QStringLiteral("evenings & <weekends>|monday,Saturday|21:05|02:30|/home/anna/Kuvat;/home/anna/Työ & koti|"
                            "incomplete=yes|lastCompleted=-|lastCompletedUpload=-|interrupted=2024-03-09T23:35:59"));
}

// Would catch: a file that only our own reader accepts.
void ScheduleXmlTest::peersReadWhatWeWrite()
{
    QVERIFY(saveTwoSchedules());
    // With --noout xmllint only parses and reports, so its exit code tells whether the file is
    // well-formed.
    const Run lint = runProgram(QStringLiteral(PELTO_XMLLINT), {QStringLiteral("--noout"), schedulePath()});
    QVERIFY2(lint.exitCode == 0, lint.err.constData());

    // xmllint's own layout with four spaces is ours, but for our one extra line break.
    QProcessEnvironment indent;
    // xmllint indents by two spaces unless this variable says otherwise.
    indent.insert(QStringLiteral("XMLLINT_INDENT"), QStringLiteral("    "));
    const Run formatted = runProgram(QStringLiteral(PELTO_XMLLINT), {QStringLiteral("--format"), schedulePath()}, indent);
    QVERIFY2(formatted.exitCode == 0, formatted.err.constData());
    // xmllint ends its output with one line break and the writer's file has two, so one is added
    // before the texts are compared.
    QCOMPARE(QString::fromUtf8(formatted.out + "\n"), QString::fromUtf8(fileContent(schedulePath())));

    // Entities appear decoded and dates in ISO form, because this is the peer's reading and not
    // the raw file. The first schedule's empty paths element gives no line.
    const QStringList expected{
        "schedule",
        "  label default",
        "  days Monday,Tuesday,Wednesday,Thursday,Friday,Saturday,Sunday",
        "  start 00:00",
        "  maxduration 00:00",
        "schedule",
        "  label evenings & <weekends>",
        "  days monday,Saturday",
        "  start 21:05",
        "  maxduration 02:30",
        "  lastCompleted 2024-03-02T22:14:05",
        "  lastCompletedUpload 2024-03-02T23:01:00",
        "  isWorking True",
        "  path /home/anna/Kuvat",
        "  path /home/anna/Työ & koti",
    };
    QCOMPARE(describedByPython(schedulePath()), expected);
}

// Would catch: a reader that depends on our writer's layout, quoting or date form.
void ScheduleXmlTest::fileMadeByPythonRoundTrips()
{
    const QString made = m_dir->filePath(QStringLiteral("made by python.xml"));
    const Run make = runProgram(QStringLiteral(PELTO_PYTHON3), {QStringLiteral(SCHEDULE_PEER), QStringLiteral("make"), made});
    QVERIFY2(make.exitCode == 0, make.err.constData());

    PScheduleXmlReader reader{QFileInfo(made)};
    QVERIFY2(reader.read(), qPrintable(reader.errorText()));
    // These items stay with the reader, so nothing is deleted here, in contrast to the list that
    // takeSchedules() hands over.
    const QList<PScheduleItem *> read = reader.schedules();
    QCOMPARE(read.size(), 2);
    QCOMPARE(describe(read.at(0)),
             QStringLiteral("Work & play <home>|monday,Friday|07:30|03:15|/home/anna/Työ & koti;/home/anna/<odd> "
                            "\"quoted\"|incomplete=no|lastCompleted=2024-03-01T07:45:10|"
                            "lastCompletedUpload=2024-03-01T09:02:03|interrupted=-"));
    QCOMPARE(describe(read.at(1)), QStringLiteral("nights|Saturday|22:00|00:00|/srv/data|incomplete=no|lastCompleted=-|"
                                                  "lastCompletedUpload=-|interrupted=2024-02-24T23:59:00"));

    // The copy goes to a second file and leaves the original in place for the comparison.
    PScheduleXmlWriter writer{QFileInfo(schedulePath())};
    QVERIFY2(writer.save(read), qPrintable(writer.errorText()));
    // Compared as elements and values, not as bytes: the two files may differ in layout and
    // quoting and still say the same.
    QCOMPARE(describedByPython(schedulePath()), describedByPython(made));
}

// Code 1 stands for XML that cannot be parsed, 3 for an illegal value, 4 for trouble with the file
// itself and 5 for a path shared by schedules. "%1" in a text is replaced by the file's absolute
// path; the contents "<missing>" and "<folder>" are instructions to readerFailures().
void ScheduleXmlTest::readerFailures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // Valid values for the three checked elements, so that a row using them fails only for the
    // fault it is about.
    const QByteArray good = "<maxduration>01:00</maxduration><start>10:00</start><days>Monday</days>";
    QTest::newRow("missing file") << QByteArray("<missing>") << 4 << "The schedule file does not exist....";
    QTest::newRow("a folder in the file's place") << QByteArray("<folder>") << 4
                                                  << "Could not open the xml file for ReadWrite... %1";
    // An empty file counts as a file problem with code 4, not as malformed XML with code 1.
    QTest::newRow("empty file") << QByteArray() << 4 << "Could not read any data from the file  %1";
    QTest::newRow("malformed XML") << schedulesDocument("<schedule><label>x</schedule>") << 1
                                   << "Opening and ending tag mismatch.";
    QTest::newRow("cut off") << QByteArray("<schedules><schedule><label>x</label>") << 1 << "Premature end of document.";
    // The values are checked maximum duration first, then start, then days.
    QTest::newRow("no maxduration") << schedulesDocument("<schedule><start>10:00</start><days>Mon</days></schedule>")
                                    << 3 << "Illegal value in duration node ";
    // All three values are wrong, yet only the first check may report: the text names 2h and
    // neither x nor Mon.
    QTest::newRow("maxduration, start and days wrong")
        << schedulesDocument("<schedule><maxduration>2h</maxduration><start>x</start><days>Mon</days></schedule>") << 3
        << "Illegal value in duration node 2h";
    QTest::newRow("no start") << schedulesDocument("<schedule><maxduration>01:00</maxduration></schedule>") << 3
                              << "Illegal value in start node ";
    QTest::newRow("start and days wrong")
        << schedulesDocument("<schedule><maxduration>01:00</maxduration><start>25:00</start><days>Mon</days></schedule>")
        << 3 << "Illegal value in start node 25:00";
    // "Monday," splits into "Monday" and an empty piece. The empty piece is what gets reported, so
    // the message ends after its space.
    QTest::newRow("trailing comma in days")
        << schedulesDocument("<schedule><maxduration>01:00</maxduration><start>10:00</start><days>Monday,</days></schedule>")
        << 3 << "The weekday parameter does not match any valid weekday combination ";
    // Pieces are not trimmed: the refused day is " Friday", which explains the two spaces in the
    // expected text.
    QTest::newRow("space after a comma")
        << schedulesDocument(
               "<schedule><maxduration>01:00</maxduration><start>10:00</start><days>Monday, Friday</days></schedule>")
        << 3 << "The weekday parameter does not match any valid weekday combination  Friday";
    // The first schedule is fine, but one bad schedule makes the whole read fail.
    QTest::newRow("second schedule wrong")
        << schedulesDocument("<schedule>" + good + "</schedule><schedule><maxduration>01:00</maxduration><start>10:00</start>"
                             "<days>Caturday</days></schedule>")
        << 3 << "The weekday parameter does not match any valid weekday combination Caturday";
    // "/data/" loses its trailing slash before the comparison and so collides with "/data" from
    // the first schedule. The message shows the path without the slash.
    QTest::newRow("path in two schedules")
        << schedulesDocument("<schedule>" + good + "<paths><path>/a</path><path>/data</path></paths></schedule>"
                             "<schedule>" + good + "<paths><path>/data/</path></paths></schedule>")
        << 5 << "The path /data appears in more then one schedule /data";
}

// Would catch: a check out of order, a reason lost or reported under the wrong code, a
// repeated path accepted.
void ScheduleXmlTest::readerFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(QString, text);

    const QString path = schedulePath();
    // A directory with the name of the schedule file exists but cannot be opened as a file, which
    // is a different failure from a missing one.
    if (content == "<folder>")
        QVERIFY(QDir().mkpath(path));
    else if (content != "<missing>")
        QVERIFY(writeFile(path, content));

    PScheduleXmlReader reader{QFileInfo(path)};
    QVERIFY(!reader.read());
    QCOMPARE(reader.errorCode(), code);
    // Only texts with a placeholder go through arg(), which logs a warning when there is nothing
    // to replace.
    QCOMPARE(reader.errorText(), text.contains(QLatin1String("%1")) ? text.arg(QFileInfo(path).absoluteFilePath()) : text);
}

// The schedules column holds one describe() line for each schedule expected, in file order.
void ScheduleXmlTest::readerAccepts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("schedules");

    // The two values the reader insists on. Days are left out on purpose, as the rows below show
    // that they may be absent.
    const QByteArray times = "<maxduration>00:00</maxduration><start>10:00</start>";
    QTest::newRow("days in any case keep their spelling")
        << schedulesDocument("<schedule><label>a</label>" + times + "<days>monday,FRIDAY</days></schedule>")
        << QStringList{"a|monday,FRIDAY|10:00|00:00||incomplete=no|lastCompleted=-|lastCompletedUpload=-|interrupted=-"};
    // An absent days element gives no days at all, not the seven that a newly made item has.
    QTest::newRow("no days") << schedulesDocument("<schedule><label>a</label>" + times + "</schedule>")
                             << QStringList{"a||10:00|00:00||incomplete=no|lastCompleted=-|lastCompletedUpload=-|"
                                            "interrupted=-"};
    // "/x/y/" becomes "/x/y", and the later "/x/y" is dropped as a repeat; the first appearance
    // sets the order. Within one schedule this is no error, while the same path in two schedules
    // fails with code 5.
    QTest::newRow("a path twice, and with a trailing slash")
        << schedulesDocument("<schedule><label>a</label>" + times +
                             "<paths><path>/x/y/</path><path>/z</path><path>/x/y</path></paths></schedule>")
        << QStringList{"a||10:00|00:00|/x/y;/z|incomplete=no|lastCompleted=-|lastCompletedUpload=-|interrupted=-"};
    // Presence alone decides: even the text False gives incomplete=yes, and only leaving the
    // element out gives no.
    QTest::newRow("isWorking whatever its text")
        << schedulesDocument("<schedule><label>a</label>" + times + "<isWorking>False</isWorking></schedule>"
                             "<schedule><label>b</label>" + times + "<isWorking/></schedule>"
                             "<schedule><label>c</label>" + times + "</schedule>")
        << QStringList{"a||10:00|00:00||incomplete=yes|lastCompleted=-|lastCompletedUpload=-|interrupted=-",
                       "b||10:00|00:00||incomplete=yes|lastCompleted=-|lastCompletedUpload=-|interrupted=-",
                       "c||10:00|00:00||incomplete=no|lastCompleted=-|lastCompletedUpload=-|interrupted=-"};
    // Reading stops at the closing schedules tag, so neither the bad duration nor the broken
    // markup behind it can cause a failure.
    QTest::newRow("nothing after the end of the list is read")
        << QByteArray("<schedules><schedule><label>a</label>" + times + "</schedule></schedules>"
                      "<schedule><label>b</label><maxduration>bad</maxduration></schedule><<<not xml")
        << QStringList{"a||10:00|00:00||incomplete=no|lastCompleted=-|lastCompletedUpload=-|interrupted=-"};
    // The ISO date is not in the file's date form, so it is dropped without an error and shows as
    // "-". The one in C style next to it is kept.
    QTest::newRow("schedules at any depth, other elements and unreadable dates ignored")
        << schedulesDocument("<group><schedule><label>a</label><note>hi</note>" + times +
                             "<lastCompleted>2024-03-01T10:00:00</lastCompleted>"
                             "<lastCompletedUpload>Fri Mar 1 11:30:00 2024</lastCompletedUpload></schedule></group>")
        << QStringList{"a||10:00|00:00||incomplete=no|lastCompleted=-|lastCompletedUpload=2024-03-01T11:30:00|"
                       "interrupted=-"};
    // The empty label stays empty and does not fall back to "default".
    QTest::newRow("an element without text leaves its field empty")
        << schedulesDocument("<schedule><label></label><days/>" + times + "<paths><path/></paths></schedule>")
        << QStringList{"||10:00|00:00||incomplete=no|lastCompleted=-|lastCompletedUpload=-|interrupted=-"};
}

// Would catch: values lost or altered in reading, and the reader's leniencies turned into
// failures.
void ScheduleXmlTest::readerAccepts()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, schedules);

    QVERIFY(writeFile(schedulePath(), content));
    PScheduleXmlReader reader{QFileInfo(schedulePath())};
    QVERIFY2(reader.read(), qPrintable(reader.errorText()));
    // A successful read has to leave the code at 0, not merely return true.
    QCOMPARE(reader.errorCode(), 0);
    QStringList read;
    for (const PScheduleItem *s : reader.schedules())
        read << describe(s);
    QCOMPARE(read, schedules);

    // Ownership passes to the caller: the reader's list is empty afterwards, the items have no
    // parent, and the loop below deletes them.
    const QList<PScheduleItem *> taken = reader.takeSchedules();
    QVERIFY(reader.schedules().isEmpty());
    for (PScheduleItem *s : taken) {
        // Holds for every row, including those with an empty label or no days.
        QVERIFY(s->isValid());
        QVERIFY(!s->parent());
        delete s;
    }
}

// Would catch: a save that leaves the old tail behind, a ".save" file left over.
void ScheduleXmlTest::saveReplacesThePreviousFile()
{
    // Fifty old schedules make the file far longer than the one that replaces it, so any bytes not
    // cut off would show after the new end.
    QByteArray longer = "<?xml version=\"1.0\"?>\n<schedules>";
    for (int i = 0; i < 50; ++i)
        longer += "<schedule><label>old " + QByteArray::number(i) + "</label></schedule>";
    longer += "</schedules>\n";
    QVERIFY(writeFile(schedulePath(), longer));
    // A leftover from an earlier run; a successful save must remove it, even though this save did
    // not create it.
    QVERIFY(writeFile(schedulePath() + QStringLiteral(".save"), "<stale/>"));

    // Lives on the stack, which works because the writer only borrows the pointers it is given.
    PScheduleItem schedule;
    PScheduleXmlWriter writer{QFileInfo(schedulePath())};
    QVERIFY2(writer.save({&schedule}), qPrintable(writer.errorText()));
    const QByteArray content = fileContent(schedulePath());
    QVERIFY2(content.endsWith("</schedules>\n\n"), content.constData());
    QVERIFY(!content.contains("old"));
    QVERIFY(!QFile::exists(schedulePath() + QStringLiteral(".save")));
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"schedule.xml"});

    PScheduleXmlReader reader{QFileInfo(schedulePath())};
    QVERIFY2(reader.read(), qPrintable(reader.errorText()));
    QCOMPARE(reader.schedules().size(), 1);
}

// The fault string selects the branch in the test function. The texts are only the beginning of
// the expected message, with "%1" again standing for the file's absolute path.
void ScheduleXmlTest::failedSaveKeepsThePreviousFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("a file where the folder should be") << "folder is a file" << 4
                                                       << "Could not open the xml file for ReadWrite... %1";
    QTest::newRow("a folder that cannot be written") << "read-only folder" << 4
                                                     << "Could not open the xml file for ReadWrite... %1";
    QTest::newRow("the disk refuses the data") << "file size limit" << 4 << "Could not write the xml file %1";
    // The duration is empty in this case, so the text ends with the space after "node".
    QTest::newRow("an illegal value") << "invalid schedule" << 3 << "Illegal value in duration node ";
}

// Would catch: the previous schedules lost or half overwritten by a failed save, or an older
// ".save" put back over them (a stale backup is left in place for every case here).
void ScheduleXmlTest::failedSaveKeepsThePreviousFile()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, text);

    QString path = schedulePath();
    const QByteArray previous = schedulesDocument("<schedule><label>previous</label></schedule>");
    PScheduleItem schedule;
    schedule.setPaths({QStringLiteral("/home/anna/a rather long path name that makes the file larger")});
    // Starts as true so that the check below fails unless a save ran and reported failure.
    bool saved = true;
    // Created inside the branches because the path differs, but kept out here since its error code
    // and text are read after them.
    std::unique_ptr<PScheduleXmlWriter> writer;
    if (fault == QLatin1String("folder is a file")) {
        const QString notAFolder = m_dir->filePath(QStringLiteral("not a folder"));
        QVERIFY(writeFile(notAFolder, "x"));
        path = notAFolder + QStringLiteral("/schedule.xml");
        writer = std::make_unique<PScheduleXmlWriter>(QFileInfo(path));
        saved = writer->save({&schedule});
    } else {
        QVERIFY(writeFile(path, previous));
        QVERIFY(writeFile(path + QStringLiteral(".save"), "<stale/>"));
        writer = std::make_unique<PScheduleXmlWriter>(QFileInfo(path));
        if (fault == QLatin1String("read-only folder")) {
            QFile::Permissions before = QFile::permissions(m_dir->path());
            // Read and search rights without write: files in the folder stay readable, but none
            // can be created, renamed or removed there.
            QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
            // The permission bits do not bind root, for whom the save would succeed; access()
            // tells whether they bind this process.
            const bool privileged = access(qPrintable(m_dir->path()), W_OK) == 0;
            if (!privileged)
                saved = writer->save({&schedule});
            // Comes before QSKIP, which returns from the function at once. Without the write
            // permission the temporary folder could not be cleaned up.
            QVERIFY(QFile::setPermissions(m_dir->path(), before));
            if (privileged)
                QSKIP("folder permissions do not bind this user");
        } else if (fault == QLatin1String("file size limit")) {
            // The document's opening lines and first schedule exceed 64 bytes, so the write must
            // fail. The limit applies to the whole process and ends with this block, before
            // anything else is checked.
            FileSizeLimit limit(64);
            QVERIFY(limit.isActive());
            saved = writer->save({&schedule});
        } else {
            // After reset() the item has no valid duration, and the writer refuses it with the
            // same code and text as the reader uses.
            schedule.reset();
            saved = writer->save({&schedule});
        }
    }

    QVERIFY(!saved);
    QCOMPARE(writer->errorCode(), code);
    const QString expected = text.contains(QLatin1String("%1")) ? text.arg(QFileInfo(path).absoluteFilePath()) : text;
    // Only the beginning is compared, which leaves room for a reason after it; on a mismatch the
    // full text is printed.
    QVERIFY2(writer->errorText().startsWith(expected), qPrintable(writer->errorText()));
    // In that case the parent of the path is a plain file, so there is no earlier schedule file to
    // compare.
    if (fault != QLatin1String("folder is a file")) {
        QCOMPARE(fileContent(path), previous);
        // The old backup must be neither restored nor deleted by a failed save; only a successful
        // one clears it away.
        QCOMPARE(fileContent(path + QStringLiteral(".save")), QByteArray("<stale/>"));
        // entryList() sorts by name, which makes the order of the two files predictable. A third
        // entry would be a remnant of the failed save.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"schedule.xml", "schedule.xml.save"}));
    }
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ScheduleXmlTest)
#include "schedulexml.moc"
