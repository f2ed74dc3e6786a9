// A stored file and its revisions as read from the service's `file` elements, and the
// service's time stamps.
#include "pnfile.h"
#include "pnfilerevision.h"
#include "pntime.h"

#include "xmlfixture.h"

#include <QTest>
#include <QXmlStreamReader>

#include <cstdlib>
#include <ctime>

namespace {

// The stream reader lives only for this call, so the returned file has to hold everything the
// tests ask for later. The constructor gets the reader at the start of the document and finds the
// file element itself.
PNFile readFile(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return PNFile(&reader);
}

// A null zone removes TZ and so returns to the system's setting. The variable belongs to the whole
// process, and tzset() makes the C library read it again.
void setTimeZone(const char *zone)
{
    if (zone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
}

}

// Where a data slot calls addBothForms(), its test slot fetches the fixture column and loads the
// XML of that name. The other tests build small pieces of XML in place, so the text under test is
// in view.
class RemoteFilesTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and data row, also after a failed one, so a
    // zone set by one test does not reach the next.
    void cleanup() { setTimeZone(nullptr); }

    void timeStamps_data();
    void timeStamps();
    void timeStampsIgnoreTheLocalZone();

    void completeFile_data();
    void completeFile();
    void history_data();
    void history();
    void latestOnly_data();
    void latestOnly();
    void revisionEndsAtItsOwnEndTag_data();
    void revisionEndsAtItsOwnEndTag();
    void deletedAttribute_data();
    void deletedAttribute();
    void revisionValidity_data();
    void revisionValidity();
    void mountpointName_data();
    void mountpointName();
    void readerStopsAtTheEndOfItsFile();
};

void RemoteFilesTest::timeStamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("secs");

    // The expected seconds count from the epoch in UTC: midnight of 17 June 2014 is 1402963200,
    // and 18:55:52 adds 68152.
    QTest::newRow("well formed") << "2014-06-17-T18:55:52Z" << true << qint64(1403031352);
    // Zero is a proper result here, so a caller of parse() has to go by the returned flag and not
    // by the seconds.
    QTest::newRow("epoch") << "1970-01-01-T00:00:00Z" << true << qint64(0);
    QTest::newRow("leap day") << "2016-02-29-T12:00:00Z" << true << qint64(1456747200);
    // 2015 is no leap year, so the date is checked against the calendar and not merely for a day
    // up to 31.
    QTest::newRow("no such day") << "2015-02-29-T12:00:00Z" << false << qint64(0);
    QTest::newRow("hour 24") << "2014-06-17-T24:00:00Z" << false << qint64(0);
    QTest::newRow("no hyphen before T") << "2014-06-17T18:55:52Z" << false << qint64(0);
    QTest::newRow("ISO form with zone") << "2014-06-17T18:55:52+00:00" << false << qint64(0);
    // A space stands in place of the Z, so the length is right and the last character alone has to
    // cause the refusal.
    QTest::newRow("no Z") << "2014-06-17-T18:55:52 " << false << qint64(0);
    QTest::newRow("letters") << "2014-0x-17-T18:55:52Z" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
}

void RemoteFilesTest::timeStamps()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    qint64 secs = 0;
    QCOMPARE(PNTime::parse(text, &secs), ok);
    if (ok) {
        QTEST(secs, "secs");
        QTEST(PNTime::revisionTime(text), "secs");
        // attributeTime() returns an unsigned 32-bit time, while parse() writes 64-bit seconds;
        // QCOMPARE wants both sides of one type.
        QCOMPARE(qint64(PNTime::attributeTime(text)), secs);
    } else {
        // A revision time that cannot be read is the value the download record refuses; a
        // time attribute falls back to 0.
        QCOMPARE(PNTime::revisionTime(text), PNTime::kUnreadable);
        QCOMPARE(PNTime::attributeTime(text), 0u);
    }
}

// The trailing Z means UTC: a machine one hour east of UTC reads the same second, so a
// file's time compares equal with the same time from a sync listing.
void RemoteFilesTest::timeStampsIgnoreTheLocalZone()
{
    const QByteArray xml = xmlFixture(QStringLiteral("file-complete.indented.xml"));
    // The zone is set before the file is read, because the times are converted while the XML is
    // parsed.
    setTimeZone("UTC");
    const PNFile atUtc = readFile(xml);
    // In a POSIX zone string the sign is reversed, so CET-1 is one hour ahead of UTC. Taken as
    // local time, the stamp would come out 3600 seconds lower, at 1403027752.
    setTimeZone("CET-1");
    const PNFile eastOfUtc = readFile(xml);
    // This zone is five hours behind UTC, and four in summer time, which covers a date in June. A
    // local reading would thus be 14400 seconds too high, and the summer time rule would take part
    // as well.
    setTimeZone("EST+5EDT,M3.2.0,M11.1.0");
    const PNFile westOfUtc = readFile(xml);
    // One fixed value is needed besides the comparisons, which would also hold if the three
    // readings were wrong in the same way.
    QCOMPARE(atUtc.time(), 1403031352u);
    QCOMPARE(eastOfUtc.time(), atUtc.time());
    QCOMPARE(westOfUtc.time(), atUtc.time());
    QCOMPARE(eastOfUtc.updated(), atUtc.updated());
    QCOMPARE(westOfUtc.created(), atUtc.created());
}

void RemoteFilesTest::completeFile_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("file-complete");
}

void RemoteFilesTest::completeFile()
{
    QFETCH(QString, fixture);
    const PNFile file = readFile(xmlFixture(fixture));
    QCOMPARE(file.name(), QStringLiteral("a.txt"));
    QCOMPARE(file.uuid(), QStringLiteral("u1"));
    QCOMPARE(file.time(), 1403031352u);
    QCOMPARE(file.fullPath(), QStringLiteral("/u/dev/Docs/a.txt"));
    QCOMPARE(file.path(), QStringLiteral("/u/dev/Docs/a.txt"));
    // The name is the part after user and device, not the folder that directly holds the file.
    QCOMPARE(file.MountpointName(), QStringLiteral("Docs"));
    QVERIFY(file.hasPublicURI());
    QCOMPARE(file.publicURI(), QStringLiteral("https://home.example/p/u/k3y"));
    QCOMPARE(file.state(), QStringLiteral("COMPLETED"));
    QCOMPARE(file.size(), qint64(10));
    QCOMPARE(file.md5(), QStringLiteral("abc"));
    QCOMPARE(file.mime(), QStringLiteral("text/plain"));
    // The three times are one second apart, so a mix-up between them shows.
    QCOMPARE(file.created(), qint64(1403031350));
    QCOMPARE(file.modified(), qint64(1403031351));
    QCOMPARE(file.updated(), qint64(1403031352));
    QVERIFY(file.currentRevision().isValid());
    QVERIFY(file.currentRevision().isCompleted());
    QCOMPARE(file.currentRevision().number(), qint64(3));
    QVERIFY(file.hasValidRevision());
    // The count includes the current revision, which is the single one here; history() shows how
    // listed revisions add to it.
    QCOMPARE(file.revisionCount(), 1);
    QVERIFY(!file.isDeleted());
}

void RemoteFilesTest::history_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("file-history");
}

void RemoteFilesTest::history()
{
    QFETCH(QString, fixture);
    const PNFile file = readFile(xmlFixture(fixture));
    QCOMPARE(file.name(), QStringLiteral("report & notes.odt"));
    QVERIFY(file.isDeleted());
    QCOMPARE(file.MountpointName(), QStringLiteral("Work"));
    QVERIFY(!file.hasPublicURI());
    // Three kinds of revision are kept apart: the current one is 7, the newer but incomplete
    // latest one is 8, and 6 and 5 are the listed older ones.
    QCOMPARE(file.currentRevision().number(), qint64(7));
    QCOMPARE(file.latestRevision().number(), qint64(8));
    QCOMPARE(file.latestRevision().state(), QStringLiteral("INCOMPLETE"));
    // seeOtherRevision fills the found revision like foundRevision would.
    QCOMPARE(file.foundRevision().number(), qint64(6));
    QCOMPARE(file.foundRevision().state(), QStringLiteral("CORRUPT"));
    QVERIFY(file.foundRevision().hasRedirect());
    QCOMPARE(file.foundRevision().redirectPath(), QStringLiteral("/anna/Laptop/Work/old.odt"));
    QVERIFY(!file.currentRevision().hasRedirect());

    const QList<PNFileRevision> revisions = file.revisions();
    // The list leaves out the current and the latest revision and keeps 6 before 5.
    QCOMPARE(revisions.size(), 2);
    QCOMPARE(revisions.at(0).number(), qint64(6));
    QCOMPARE(revisions.at(1).number(), qint64(5));
    QCOMPARE(revisions.at(1).size(), qint64(512));
    // Counted are the current revision 7 and the listed 6 and 5; the latest one, 8, is left out.
    QCOMPARE(file.revisionCount(), 3);
    // Values of the current revision, whatever the latest one says.
    QCOMPARE(file.state(), QStringLiteral("COMPLETED"));
    QCOMPARE(file.size(), qint64(2048));
    QCOMPARE(file.mime(), QString());
}

void RemoteFilesTest::latestOnly_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("file-latest-only");
}

void RemoteFilesTest::latestOnly()
{
    QFETCH(QString, fixture);
    const PNFile file = readFile(xmlFixture(fixture));
    // An unreadable time does not spoil the rest: the file still has its revision, state and size.
    QCOMPARE(file.time(), 0u); // "not a time"
    QVERIFY(!file.currentRevision().isValid());
    // One valid revision is enough, and here it is the latest one, since the current one is
    // missing.
    QVERIFY(file.hasValidRevision());
    // Without a valid current revision, state and size come from the latest.
    QCOMPARE(file.state(), QStringLiteral("INCOMPLETE"));
    QCOMPARE(file.size(), qint64(99));
    // The rest comes from the current revision only.
    QCOMPARE(file.md5(), QString());
    QCOMPARE(file.mime(), QString());
    QCOMPARE(file.created(), qint64(0));
    QCOMPARE(file.modified(), qint64(0));
    QCOMPARE(file.updated(), qint64(0));
    QCOMPARE(file.MountpointName(), QString()); // /u/dev has three parts
}

// A revision is read to its own end tag: one without an `updated` child does not swallow
// the elements after it, and a child after `updated` still belongs to its revision.
void RemoteFilesTest::revisionEndsAtItsOwnEndTag_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("file-revision-order");
}

void RemoteFilesTest::revisionEndsAtItsOwnEndTag()
{
    QFETCH(QString, fixture);
    const PNFile file = readFile(xmlFixture(fixture));
    // This revision has no time of its own. A reader that ran on past the end tag would fill it
    // with values from the elements after it, so the checks below look for the right values as
    // well as for the gaps.
    const PNFileRevision current = file.currentRevision();
    QCOMPARE(current.number(), qint64(3));
    QCOMPARE(current.md5(), QStringLiteral("abc"));
    QCOMPARE(current.size(), qint64(10));
    QCOMPARE(current.updated(), qint64(0));
    QCOMPARE(current.mime(), QString());

    // Reading the first revision too far would also eat into this one, so its number, hash, time
    // and type are checked separately.
    const PNFileRevision latest = file.latestRevision();
    QCOMPARE(latest.number(), qint64(9));
    QCOMPARE(latest.md5(), QStringLiteral("def"));
    QCOMPARE(latest.updated(), qint64(1403049600));
    QCOMPARE(latest.mime(), QStringLiteral("text/html"));
    // The path after the revisions is still the file's.
    QCOMPARE(file.path(), QStringLiteral("/u/dev/Docs/sub/c.txt"));
    QVERIFY(!file.isDeleted()); // deleted=""
}

void RemoteFilesTest::deletedAttribute_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("true") << QByteArray("<file name=\"a\" deleted=\"true\"/>") << true;
    // The text is not interpreted: a time stamp counts as deleted just as "true" does, and only an
    // empty or absent attribute means not deleted.
    QTest::newRow("any text") << QByteArray("<file name=\"a\" deleted=\"2014-06-17-T18:55:52Z\"/>") << true;
    QTest::newRow("empty") << QByteArray("<file name=\"a\" deleted=\"\"/>") << false;
    QTest::newRow("absent") << QByteArray("<file name=\"a\"/>") << false;
}

void RemoteFilesTest::deletedAttribute()
{
    QFETCH(QByteArray, xml);
    QTEST(readFile(xml).isDeleted(), "deleted");
}

void RemoteFilesTest::revisionValidity_data()
{
    // A valid revision needs a number above 0, a state and an MD5 sum. Completion is judged apart
    // from that, by the exact text COMPLETED, so a revision can be completed without being valid
    // and the other way round.
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("completed");
    QTest::newRow("complete")
        << QByteArray("<r><number>3</number><state>COMPLETED</state><md5>abc</md5></r>") << true << true;
    QTest::newRow("number 0")
        << QByteArray("<r><number>0</number><state>COMPLETED</state><md5>abc</md5></r>") << false << true;
    // Text that is no number has the same outcome as the number 0: not valid, though still
    // completed.
    QTest::newRow("number not a number")
        << QByteArray("<r><number>three</number><state>COMPLETED</state><md5>abc</md5></r>") << false << true;
    QTest::newRow("no md5") << QByteArray("<r><number>3</number><state>COMPLETED</state></r>") << false << true;
    QTest::newRow("empty state") << QByteArray("<r><number>3</number><state/><md5>abc</md5></r>") << false << false;
    // The state is compared with its case: "completed" is a state, so the revision is valid, but
    // it does not count as completed.
    QTest::newRow("lower-case state")
        << QByteArray("<r><number>3</number><state>completed</state><md5>abc</md5></r>") << true << false;
    // 8589934592 is 2^33, whose low 32 bits are zero. Cut down to 32 bits it would become 0 and
    // make the revision invalid.
    QTest::newRow("64-bit number")
        << QByteArray("<r><number>8589934592</number><state>CORRUPT</state><md5>abc</md5></r>") << true << false;
}

void RemoteFilesTest::revisionValidity()
{
    QFETCH(QByteArray, xml);
    QXmlStreamReader reader(xml);
    // The revision takes the first element it meets, whatever its tag, so the short name r will
    // do.
    const PNFileRevision revision(&reader);
    QTEST(revision.isValid(), "valid");
    QTEST(revision.isCompleted(), "completed");
    // The reader has to stand on the revision's own end tag afterwards, so that the code reading
    // the enclosing file goes on with the next child and loses none.
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name(), QLatin1String("r"));
}

void RemoteFilesTest::mountpointName_data()
{
    QTest::addColumn<QString>("abspath");
    QTest::addColumn<QString>("name");
    // Split at the slashes this gives "", "user", "device" and "Documents"; the name is the fourth
    // part, and further parts do not change it.
    QTest::newRow("backup folder") << "/user/device/Documents" << "Documents";
    QTest::newRow("below it") << "/user/device/Documents/x/y" << "Documents";
    // "/u/dev" gives three parts, one too few, so the name is empty.
    QTest::newRow("device only") << "/u/dev" << "";
    QTest::newRow("empty") << "" << "";
}

void RemoteFilesTest::mountpointName()
{
    QFETCH(QString, abspath);
    // The path goes into the XML without escaping, so a row must not contain an ampersand or an
    // angle bracket.
    const QByteArray xml = "<file name=\"f\"><abspath>" + abspath.toUtf8() + "</abspath></file>";
    const PNFile file = readFile(xml);
    // ignoreMessage() also expects: the test fails if the message never comes. Up to three parts
    // there is no name, so the short paths must log it, and the expectation has to be set before
    // the call.
    if (abspath.split(QLatin1Char('/')).size() <= 3)
        QTest::ignoreMessage(QtDebugMsg, "No path for MountpointName()");
    QTEST(file.MountpointName(), "name");
}

// Callers read several files from one stream: each reader stops at its file's end tag and
// leaves the rest.
void RemoteFilesTest::readerStopsAtTheEndOfItsFile()
{
    QXmlStreamReader reader(QByteArray("<files><file name=\"one\"><abspath>/a/b/c</abspath></file>"
                                       "<file name=\"two\"><abspath>/d/e/f</abspath></file></files>"));
    const PNFile one(&reader);
    QCOMPARE(one.name(), QStringLiteral("one"));
    QCOMPARE(one.abspath(), QStringLiteral("/a/b/c"));
    // The second constructor goes on from where the first left the shared reader. Had the first
    // read past its end tag, the start of this file would be lost, so the order of the two
    // declarations matters.
    const PNFile two(&reader);
    QCOMPARE(two.name(), QStringLiteral("two"));
    QCOMPARE(two.abspath(), QStringLiteral("/d/e/f"));
}

QTEST_GUILESS_MAIN(RemoteFilesTest)
#include "remotefiles.moc"
