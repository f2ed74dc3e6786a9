// The notification record: loading event objects, paths by sub-type, validity, text forms,
// and the conversion of LIST objects.
#include "jsonreader.h"
#include "pnotification.h"
#include "textpool.h"

#include <QTest>

using namespace PNote;

namespace {
// Goes into the JSON that eventJson() builds and is compared with uuid().toString() in
// commonFields(), so it has to stay in the exact spelling toString() gives: lower case, with
// hyphens and no braces.
const QString kId = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"); // a version 1 UUID

// Reads the JSON by way of a QVariantMap. The top level must be an object, because toMap() turns
// any other kind of value into an empty map. A mistyped literal stops at the assertion, but just
// in builds that have assertions on.
QVariantMap parse(const QString &json)
{
    bool ok = false;
    const QVariantMap map = parseJson(json, ok).toMap();
    Q_ASSERT(ok);
    return map;
}

// Every field a record shows, with the kind of event it is.
QString describe(const PNotification &n)
{
    // Extra() is a QHash, whose order of iteration is not fixed. The pairs are sorted before they
    // are joined, or two equal records could give different texts.
    QStringList extra;
    const QHash<QString, QString> e = n.Extra();
    for (auto it = e.constBegin(); it != e.constEnd(); ++it)
        extra << it.key() + QLatin1Char('=') + it.value();
    extra.sort();
    // Joins the fields into one string, so that a single QCOMPARE covers them and its failure
    // message shows both records whole. No getter for the event time is read here: a difference in
    // "TS" shows through pp(), which begins with the time of day. The queue identifier and the
    // shared folders are not part of the text, so tests that touch them check them separately.
    return QStringList{n.uuid().toString(), QString::number(n.eventType()), QString::number(n.eventSubType()),
                       n.remotePath(), n.remotePath2(), n.checksum(), QString::number(n.modified()),
                       QString::number(n.created()), QString::number(n.filesize()), QString::number(n.revision()),
                       n.username(), n.operation(), n.actor(), n.actorDevice(), extra.join(QLatin1Char(',')),
                       n.isValid() ? QStringLiteral("valid") : QStringLiteral("invalid"), n.pp(), n.toString()}
        .join(QLatin1Char('|'));
}

// A complete event object in JSON, with `data` as the members of "D" besides the id.
QString eventJson(const QString &type, const QString &subType, const QString &data, const QString &extra = QString())
{
    // The five-argument arg() fills the places in one pass, so a percent sign inside the data is
    // not taken for another place. The data gets its leading comma here, while `extra` follows the
    // time stamp directly and must bring its own. With "FROM":"/a" as data, "D" becomes
    // {"uuid":"6ba7...","FROM":"/a"}. Several tests replace exact pieces of this text, such as
    // "A":"bob", or 1397129466000. QString::replace() does nothing when it finds no match, so a
    // change of layout here would leave those tests with the complete event.
    return QStringLiteral("{\"U\":\"alice\",\"A\":\"bob\",\"T\":\"%1\",\"ST\":\"%2\",\"TS\":1397129466000%4,"
                          "\"D\":{\"uuid\":\"%5\"%3}}")
        .arg(type, subType, data.isEmpty() ? QString() : QStringLiteral(",") + data, extra, kId);
}
}

// Qt Test runs the private slots one by one, and a slot with a _data partner once for each row of
// that table. Records come in by two ways, from a QVariantMap through parse() and straight from
// the text through JsonMembers and notificationFromJson(). describe() turns a record into one
// string, which lets the tests hold the two ways against each other and show that a record stayed
// unchanged. The slots share no members, so they do not depend on their order.
class RecordTest : public QObject
{
    Q_OBJECT
private slots:
    void subTypes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        // The expected values are plain numbers, not enumerators, so renumbering the enumeration
        // fails here. Several texts fold into one value: the four delete texts all give 1, and
        // file and folder can no longer be told apart by it, while moves keep them apart as 6 and
        // 5. Case does not matter, and an unknown text gives 0.
        const QList<QPair<const char *, int>> table = {
            {"DELETE", 1}, {"DELETE_DIR", 1}, {"HARD_DELETE_DIR", 1}, {"HARD_DELETE_FILE", 1},
            {"NEW_UPLOAD", 2}, {"PARTIAL_UPLOAD", 2}, {"RESTORE", 2}, {"COPY", 4}, {"INTERN_COPY", 4},
            {"MOVE_DIR", 5}, {"MOVE_FILE", 6}, {"CREATE_DIR", 7}, {"RESTORE_DIR", 8},
            {"FOLDERSHARE_MOUNTED", 9}, {"CREATE_MP", 14}, {"INIT_SHARE_FOLDER", 16},
            {"ACCEPT_SHARE_FOLDER_INVITE", 17}, {"LEAVE_SHARE_FOLDER", 18}, {"OWNER_REMOVED_MEMBER", 19},
            {"UNSHARE_SHARED_FOLDER", 20}, {"new_upload", 2}, {"SOMETHING_ELSE", 0}};
        for (const auto &row : table)
            QTest::newRow(row.first) << QString::fromLatin1(row.first) << row.second;
    }

    void subTypes()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(int(subEventTypeFromText(text)), value);
    }

    // Which keys a PATH event reads into which fields, by sub-type.
    void pathsAndAttributes_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("path2");
        QTest::addColumn<QString>("md5");
        // Qt Test checks the type of each value against its column. The numbers in the rows are
        // therefore wrapped in qint64(), as a plain 12 would be an int and stop the test. String
        // literals are taken as QString.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("modified");
        // The times have an extra hyphen before the T and are read as UTC seconds. Midnight of
        // 2014-03-01 is 1393632000, and 12:30:01 adds 45001, which gives the 1393677001 expected
        // below. "created" is one second earlier, so mixing up the two keys would show.
        const QString file = QStringLiteral("\"md5\":\"abc\",\"size\":12,\"revision\":3,"
                                            "\"created\":\"2014-03-01-T12:30:00Z\",\"modified\":\"2014-03-01-T12:30:01Z\"");
        QTest::newRow("upload") << eventJson("PATH", "NEW_UPLOAD", "\"FROM\":\"/a\"," + file) << true << "/a" << ""
                                << "abc" << qint64(12) << qint64(1393677001);
        // A copy is the reverse of a move: the record's path is the new place, /dst, whereas the
        // moves below keep the old place as the path and put the target second.
        QTest::newRow("copy: TO is the path, FROM the second")
            << eventJson("PATH", "COPY", "\"FROM\":\"/src\",\"TO\":\"/dst\"," + file) << true << "/dst" << "/src" << "abc"
            << qint64(12) << qint64(1393677001);
        QTest::newRow("file move reads the attributes")
            << eventJson("PATH", "MOVE_FILE", "\"FROM\":\"/old\",\"TO\":\"/new\"," + file) << true << "/old" << "/new"
            << "abc" << qint64(12) << qint64(1393677001);
        // The JSON carries the same attributes as the file move above, so the empty checksum and
        // the zeros show that they were skipped, not that they were absent.
        QTest::newRow("folder move reads none")
            << eventJson("PATH", "MOVE_DIR", "\"FROM\":\"/old\",\"TO\":\"/new\"," + file) << true << "/old" << "/new" << ""
            << qint64(0) << qint64(0);
        // An invalid record still keeps what was read. Path, checksum, size and time are filled
        // in, and the missing target shows in isValid() alone.
        QTest::newRow("move without target is invalid")
            << eventJson("PATH", "MOVE_FILE", "\"FROM\":\"/old\"," + file) << false << "/old" << "" << "abc" << qint64(12)
            << qint64(1393677001);
        QTest::newRow("upload without md5 is invalid")
            << eventJson("PATH", "NEW_UPLOAD", "\"FROM\":\"/a\",\"size\":1") << false << "/a" << "" << "" << qint64(1)
            << qint64(0);
        // A size of -1 is kept as it came and makes the upload invalid. The next row leaves the
        // size out, which gives 0 and a valid record, so a missing size must not be turned into
        // -1.
        QTest::newRow("upload of size -1 is invalid")
            << eventJson("PATH", "NEW_UPLOAD", "\"FROM\":\"/a\",\"md5\":\"x\",\"size\":-1") << false << "/a" << "" << "x"
            << qint64(-1) << qint64(0);
        QTest::newRow("upload without size has size 0")
            << eventJson("PATH", "NEW_UPLOAD", "\"FROM\":\"/a\",\"md5\":\"x\"") << true << "/a" << "" << "x" << qint64(0)
            << qint64(0);
        QTest::newRow("delete") << eventJson("PATH", "DELETE", "\"FROM\":\"/gone\"," + file) << true << "/gone" << "" << ""
                                << qint64(0) << qint64(0);
        QTest::newRow("lower-case type texts") << eventJson("path", "create_dir", "\"FROM\":\"/d\"") << true << "/d" << ""
                                               << "" << qint64(0) << qint64(0);
        QTest::newRow("lower-case keys are not read") << eventJson("PATH", "DELETE", "\"from\":\"/d\"") << false << "" << ""
                                                      << "" << qint64(0) << qint64(0);
        // The sub-type overrides the "PATH" given as type: as a meta event the record does not
        // take up "FROM", and its path stays empty.
        QTest::newRow("mount point becomes a meta event without path")
            << eventJson("PATH", "CREATE_MP", "\"FROM\":\"/mp\"") << false << "" << "" << "" << qint64(0) << qint64(0);
    }

    void pathsAndAttributes()
    {
        QFETCH(QString, json);
        QFETCH(bool, valid);
        QFETCH(QString, path);
        QFETCH(QString, path2);
        QFETCH(QString, md5);
        QFETCH(qint64, size);
        QFETCH(qint64, modified);
        const PNotification n(parse(json));
        QCOMPARE(n.isValid(), valid);
        QCOMPARE(n.remotePath(), path);
        QCOMPARE(n.remotePath2(), path2);
        QCOMPARE(n.checksum(), md5);
        QCOMPARE(n.filesize(), size);
        QCOMPARE(n.modified(), modified);
    }

    // An event object read without maps gives the record that the same object read by
    // parseJson gives, whatever the types of its values.
    void loadsWithoutMapsAsFromTheMap_data()
    {
        QTest::addColumn<QString>("json");
        const QString file = QStringLiteral("\"md5\":\"abc\",\"size\":12,\"revision\":3,\"actorDevice\":\"pc\","
                                            "\"created\":\"2014-03-01-T12:30:00Z\",\"modified\":\"2014-03-01-T12:30:01Z\"");
        QTest::newRow("upload") << eventJson("PATH", "NEW_UPLOAD", "\"FROM\":\"/a\"," + file);
        QTest::newRow("file move") << eventJson("PATH", "MOVE_FILE", "\"FROM\":\"/o\",\"TO\":\"/n\"," + file);
        QTest::newRow("folder move") << eventJson("PATH", "MOVE_DIR", "\"FROM\":\"/o\",\"TO\":\"/n\"," + file);
        QTest::newRow("copy") << eventJson("PATH", "COPY", "\"FROM\":\"/s\",\"TO\":\"/d\"," + file);
        QTest::newRow("mount point") << eventJson("PATH", "CREATE_MP", "\"FROM\":\"/mp\"");
        QTest::newRow("share") << eventJson("META", "INIT_SHARE_FOLDER",
                                            "\"FROM\":\"/s\",\"owner\":\"c\",\"members\":\"a,b\",\"shareId\":77,"
                                            "\"deleteOnUnshare\":true,\"userRemoved\":null");
        QTest::newRow("meta event of no share kind") << eventJson("META", "DELETE", "\"FROM\":\"/s\"");
        QTest::newRow("job") << eventJson("JOB", "DELETE", "\"FROM\":\"/a\"");
        // Numbers, booleans, objects and null stand where texts or numbers are usual. No result is
        // written down for them; what counts is that both readers convert them alike. A change to
        // the conversion in one reader has to be made in the other too.
        QTest::newRow("values of other types")
            << eventJson("PATH", "NEW_UPLOAD", "\"FROM\":7,\"md5\":true,\"size\":\"12\",\"revision\":2.7,"
                                               "\"created\":{},\"actorDevice\":null");
        QTest::newRow("later keys win") << eventJson("PATH", "DELETE", "\"FROM\":\"/first\",\"FROM\":\"/second\"");
        // The id is in the first "D" and missing from the second. A reader that merged the two
        // objects would show the id, and one that keeps just the last would not, so describe()
        // tells them apart.
        QTest::newRow("later data wins")
            << QStringLiteral("{\"U\":\"u\",\"A\":\"a\",\"T\":\"PATH\",\"ST\":\"DELETE\",\"TS\":1,"
                              "\"D\":{\"FROM\":\"/first\",\"uuid\":\"%1\"},\"D\":{\"FROM\":\"/second\"}}")
                   .arg(kId);
        QTest::newRow("data that is no object")
            << QStringLiteral("{\"U\":\"u\",\"A\":\"a\",\"T\":\"PATH\",\"ST\":\"DELETE\",\"TS\":1,\"D\":\"x\"}");
        QTest::newRow("no data") << QStringLiteral("{\"U\":\"u\",\"A\":{},\"T\":\"PATH\",\"ST\":\"DELETE\"}");
        QTest::newRow("escaped texts")
            << QStringLiteral("{\"U\":\"al\\u0069ce\",\"A\":\"b\\\"o\\\"b\",\"T\":\"PA\\u0054H\",\"ST\":\"NEW\\u005fUPLOAD\","
                              "\"TS\":1,\"D\":{\"uuid\":\"%1\",\"FROM\":\"\\/a\\/b\\u00e9\",\"actorDevice\":\"p\\tc\","
                              "\"md5\":\"0cc175b9c0f1b6a831c399e26977266\\u0031\"}}")
                   .arg(kId);
        QTest::newRow("empty texts")
            << QStringLiteral("{\"U\":\"\",\"A\":\"\",\"T\":\"PATH\",\"ST\":\"\",\"TS\":1,"
                              "\"D\":{\"uuid\":\"\",\"FROM\":\"\",\"actorDevice\":\"\",\"md5\":\"\"}}");
        // The quotes are part of what is replaced, so "uuid" becomes the bare number 12 and not a
        // text.
        QTest::newRow("uuid that is no text") << eventJson("PATH", "DELETE", "\"FROM\":\"/a\"").replace(
            QStringLiteral("\"%1\"").arg(kId), QStringLiteral("12"));
        QTest::newRow("md5 of upper-case digits")
            << eventJson("PATH", "NEW_UPLOAD", "\"FROM\":\"/a\",\"md5\":\"0CC175B9C0F1B6A831C399E269772661\"");
        // These pieces go into the JSON unchanged: the entries with inner quotes become texts, the
        // others numbers, a boolean, an object or null. 9223372036854775807 is the largest signed
        // 64-bit value and 18446744073709551615 the largest unsigned one, where two ways of
        // converting numbers are most likely to part.
        for (const char *ts : {"\"1397129466000\"", "-5", "1.5", "18446744073709551615", "9223372036854775807",
                               "true", "{}", "null", "\"soon\""}) {
            QTest::addRow("time stamp %s", ts) << eventJson("PATH", "DELETE", "\"FROM\":\"/a\"")
                                                      .replace("1397129466000", QLatin1String(ts));
        }
    }

    void loadsWithoutMapsAsFromTheMap()
    {
        QFETCH(QString, json);
        JsonMembers members;
        QVERIFY(members.read(json));
        const QString expected = describe(PNotification(parse(json)));
        QCOMPARE(describe(notificationFromJson(members.root())), expected);
        // The same with the recurring texts from a pool that already knows others.
        TextPool pool;
        // The pool starts with a text that has NEW_UPLOAD as its beginning. A lookup that compared
        // just the length of the shorter text would hand out NEW_UPLOADS as the operation, and
        // describe() would show it.
        pool.text(u"someone else");
        pool.text(u"NEW_UPLOADS");
        // Loaded twice on purpose: the first call brings its texts to the pool, and the second can
        // find them there. Both must give the record that was read without a pool.
        QCOMPARE(describe(notificationFromJson(members.root(), &pool)), expected);
        QCOMPARE(describe(notificationFromJson(members.root(), &pool)), expected);
    }

    // Records read through one pool share one copy of user, actor, device and operation;
    // the pool stays bounded when every event brings new ones, and each record keeps its own.
    void recurringTextsAreShared()
    {
        TextPool pool;
        const auto load = [&pool](const QString &json) {
            // `members` ends with the lambda, and the JSON is a temporary of the caller. The
            // returned record is used after both are gone, so it has to keep its own hold on its
            // texts and must not point into either.
            JsonMembers members;
            // The call stands outside the assertion because Q_ASSERT does not evaluate its
            // argument in release builds. Written inside, nothing would be read there.
            const bool read = members.read(json);
            Q_ASSERT(read);
            return notificationFromJson(members.root(), &pool);
        };
        const QString data = QStringLiteral("\"FROM\":\"/a\",\"md5\":\"m\",\"actorDevice\":\"pc\"");
        const PNotification a = load(eventJson("PATH", "NEW_UPLOAD", data));
        const PNotification b = load(eventJson("PATH", "NEW_UPLOAD", QString(data).replace("/a", "/b")));
        QCOMPARE(b.remotePath(), QStringLiteral("/b"));
        QCOMPARE(b.username(), QStringLiteral("alice"));
        // constData() gives the address of the characters, so this compares addresses and not
        // contents. Equal addresses mean one shared buffer, while equal texts in separate copies
        // would fail. constData() does not detach, so the check itself does not break the sharing.
        QCOMPARE(b.username().constData(), a.username().constData());
        QCOMPARE(b.actor().constData(), a.actor().constData());
        QCOMPARE(b.actorDevice().constData(), a.actorDevice().constData());
        QCOMPARE(b.operation().constData(), a.operation().constData());

        QList<PNotification> records;
        // Three times as many device names as the pool may hold, pc0, pc1 and so on, and the limit
        // is checked after every load, not just at the end.
        for (int i = 0; i < 3 * TextPool::kMaxTexts; ++i) {
            records << load(eventJson("PATH", "NEW_UPLOAD", QString(data).replace("\"pc\"", QStringLiteral("\"pc%1\"").arg(i))));
            QVERIFY(pool.size() <= TextPool::kMaxTexts);
        }
        // Checked after the whole loop, when the pool has met far more names than it can hold.
        // Whatever it did with the earlier ones, the records that use them must still read back
        // their own device.
        for (int i = 0; i < records.size(); ++i)
            QCOMPARE(records.at(i).actorDevice(), QStringLiteral("pc%1").arg(i));
        QCOMPARE(records.last().username(), QStringLiteral("alice"));
    }

    // A record's copies share its fields until one is changed: the change stays with the
    // copy it was made on, for records loaded, built and default alike.
    void copiesAreIndependent()
    {
        const PNotification loaded(parse(eventJson("PATH", "NEW_UPLOAD", "\"FROM\":\"/a\",\"md5\":\"m\",\"size\":5")));
        // Taken before the copy is made and changed. Comparing the record with its own earlier
        // text shows a setter that wrote through to the shared fields.
        const QString before = describe(loaded);
        PNotification copy = loaded;
        copy.setChecksum(QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));
        copy.setSize(7);
        copy.setModified(1);
        copy.setCreated(2);
        copy.setRevision(3);
        copy.setUsername(QStringLiteral("zed"));
        copy.setActor(QStringLiteral("yan"));
        copy.set_queue_identifier(QStringLiteral("q"));
        copy.addSharedFolderInfo(PeltoCommon::PathInfo(QStringLiteral("/share"), QStringLiteral("team")));
        QCOMPARE(describe(loaded), before);
        // Queue and shared folder are not in describe(), so the comparison above would miss a
        // change that leaked into them.
        QVERIFY(!loaded.hasQueue());
        QVERIFY(loaded.owner().folder().isEmpty());
        QCOMPARE(copy.filesize(), qint64(7));
        QCOMPARE(copy.actor(), QStringLiteral("yan"));
        QCOMPARE(copy.queue_identifier(), QStringLiteral("q"));
        QCOMPARE(copy.owner().folder().first(), QStringLiteral("/share"));
        // The owner is the record's actor, set to "yan" above, and not the "team" given with the
        // path.
        QCOMPARE(copy.owner().owner(), QStringLiteral("yan"));

        // Default records may share one empty state. A write to `first` must reach neither
        // `second`, which already exists, nor a default record made afterwards.
        PNotification first, second;
        first.setChecksum(QStringLiteral("x"));
        first.setActor(QStringLiteral("a"));
        QVERIFY(second.checksum().isEmpty());
        QVERIFY(second.actor().isEmpty());
        QVERIFY(PNotification().checksum().isEmpty());

        PNotification built(PathEvent, FileMoved, PeltoCommon::PUuid(kId), QStringLiteral("u"), QStringLiteral("a"),
                            QStringLiteral("/from"), QStringLiteral("/to"));
        // Here the original is changed and the copy must stay, the opposite direction to the case
        // at the top.
        const PNotification builtCopy = built;
        built.setActor(QStringLiteral("other"));
        QCOMPARE(builtCopy.actor(), QStringLiteral("a"));
        QCOMPARE(builtCopy.remotePath2(), QStringLiteral("/to"));
    }

    // The checksum reads back exactly as it was written or loaded, whatever its form.
    void checksumReadsBackAsWritten_data()
    {
        // The rows lie around one shape, 32 lower-case hexadecimal digits, and miss it by a single
        // property: 31 or 33 digits, upper case, or a letter past f. In "mixed case" and "beyond
        // f" just the last character is off, so a check that stops early would accept them. If
        // checksums of that shape are stored in a form of their own, the others still have to come
        // back unchanged.
        QTest::addColumn<QString>("checksum");
        QTest::newRow("md5 in lower case") << QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
        QTest::newRow("all digits") << QStringLiteral("00000000000000000000000000000000");
        QTest::newRow("all f") << QStringLiteral("ffffffffffffffffffffffffffffffff");
        QTest::newRow("md5 in upper case") << QStringLiteral("0CC175B9C0F1B6A831C399E269772661");
        QTest::newRow("mixed case") << QStringLiteral("0cc175b9c0f1b6a831c399e26977266A");
        QTest::newRow("31 digits") << QStringLiteral("0cc175b9c0f1b6a831c399e26977266");
        QTest::newRow("33 digits") << QStringLiteral("0cc175b9c0f1b6a831c399e2697726610");
        QTest::newRow("32 with a letter beyond f") << QStringLiteral("0cc175b9c0f1b6a831c399e26977266g");
        QTest::newRow("other text") << QStringLiteral("abc");
        QTest::newRow("empty") << QString();
    }

    void checksumReadsBackAsWritten()
    {
        QFETCH(QString, checksum);
        PNotification set(PathEvent, Uploaded, QStringLiteral("/a"));
        set.setChecksum(checksum);
        QCOMPARE(set.checksum(), checksum);
        // Another checksum is written in between and then overwritten. Nothing of the 32 f may
        // remain, least of all when the next value is shorter, such as abc, or empty.
        set.setChecksum(QStringLiteral("ffffffffffffffffffffffffffffffff"));
        set.setChecksum(checksum);
        QCOMPARE(set.checksum(), checksum);

        const QString json = eventJson("PATH", "NEW_UPLOAD", QStringLiteral("\"FROM\":\"/a\",\"md5\":\"%1\"").arg(checksum));
        JsonMembers members;
        QVERIFY(members.read(json));
        const PNotification loaded = notificationFromJson(members.root());
        QCOMPARE(loaded.checksum(), checksum);
        // An upload needs a checksum, but its form does not matter: abc makes a valid record just
        // as a real md5 does, and the empty row alone is invalid.
        QCOMPARE(loaded.isValid(), !checksum.isEmpty());
        QCOMPARE(PNotification(parse(json)).checksum(), checksum);
        QVERIFY(loaded.toString().contains(QStringLiteral(" - %1 - ").arg(checksum)));
    }

    // "TS" is read as the base-10 64-bit integer its text gives, 0 when it gives none.
    void eventTimeFromTS_data()
    {
        // The text goes into the JSON as it stands, so the row "text of digits" brings its own
        // quotes. One past the largest signed value gives 0 and is neither wrapped nor clipped.
        // 1.5 gives 0 and is not cut to 1, while 1397129466000.0 counts as whole.
        QTest::addColumn<QString>("ts");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("number") << "1397129466000" << qint64(1397129466000);
        QTest::newRow("text of digits") << "\"1397129466000\"" << qint64(1397129466000);
        QTest::newRow("negative") << "-5000" << qint64(-5000);
        QTest::newRow("largest signed") << "9223372036854775807" << qint64(9223372036854775807LL);
        QTest::newRow("beyond signed") << "9223372036854775808" << qint64(0);
        QTest::newRow("whole number with a point") << "1397129466000.0" << qint64(1397129466000);
        QTest::newRow("fraction") << "1.5" << qint64(0);
        QTest::newRow("boolean") << "true" << qint64(0);
    }

    void eventTimeFromTS()
    {
        QFETCH(QString, ts);
        QFETCH(qint64, ms);
        const PNotification n(parse(eventJson("PATH", "DELETE", "\"FROM\":\"/a\"").replace("1397129466000", ts)));
        // The expected time goes through the same change to local time, so the test holds in any
        // time zone. In UTC, 1397129466000 ms is 11:31:06, and -5000 ms is 23:59:55 on the day
        // before 1970, which differs from the 00:00:00 of a time stamp read as 0.
        const QString time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().time().toString();
        QVERIFY2(n.pp().startsWith(time + QLatin1String(" - ")), qPrintable(n.pp()));
    }

    void commonFields()
    {
        const PNotification n(parse(eventJson("PATH", "NEW_UPLOAD", "\"FROM\":\"/a\",\"md5\":\"m\",\"actorDevice\":\"pc\"")));
        QCOMPARE(n.username(), QStringLiteral("alice"));
        QCOMPARE(n.actor(), QStringLiteral("bob"));
        QCOMPARE(n.actorDevice(), QStringLiteral("pc"));
        QCOMPARE(n.operation(), QStringLiteral("NEW_UPLOAD"));
        QCOMPARE(n.uuid().toString(), kId);
        QCOMPARE(n.eventType(), PathEvent);
        // An upload event counts as a download for the record.
        QVERIFY(n.Path() && n.isDownload() && n.isFile() && !n.isMove());
        QVERIFY(n.toString().contains(QLatin1String("Uploaded  /a - m - 0 - 0")));
        QVERIFY(n.pp().contains(QLatin1String(" - USERNAME:alice - Operation:NEW_UPLOAD Path:/a")));
    }

    void incompleteEvents()
    {
        // Without "D": no id, so invalid.
        const PNotification noData(parse(QStringLiteral("{\"U\":\"u\",\"A\":\"a\",\"T\":\"PATH\",\"ST\":\"DELETE\",\"TS\":1}")));
        // The id is part of "D" and is null without it. The type and operation come from the outer
        // object and are still read, as the last check shows.
        QVERIFY(noData.uuid().isNull());
        QVERIFY(!noData.isValid());
        QCOMPARE(noData.operation(), QStringLiteral("DELETE"));
        // A job event is not read further and has no path.
        QVERIFY(!PNotification(parse(eventJson("JOB", "DELETE", "\"FROM\":\"/a\""))).isValid());
        // No actor.
        QVERIFY(!PNotification(parse(eventJson("PATH", "DELETE", "\"FROM\":\"/a\"").replace("\"A\":\"bob\",", QString())))
                     .isValid());
        // A time stamp that is no number is 1970 and counts.
        const PNotification oddTime(parse(eventJson("PATH", "DELETE", "\"FROM\":\"/a\"").replace("1397129466000", "\"soon\"")));
        // An event time of 0 and no event time are different states. "soon" gives 0 and the record
        // is valid, while the record built below has id, user, actor and path but no time, and is
        // invalid.
        QVERIFY(oddTime.isValid());
        // Records built by hand have no event time.
        QVERIFY(!PNotification(PathEvent, Deleted, PeltoCommon::PUuid(kId), QStringLiteral("u"), QStringLiteral("a"),
                               QStringLiteral("/p"), QString())
                     .isValid());
    }

    void metaEvents()
    {
        const PNotification init(parse(eventJson("META", "INIT_SHARE_FOLDER", "\"FROM\":\"/s\",\"owner\":\"carol\","
                                                                          "\"members\":\"a,b\",\"shareId\":77")));
        QVERIFY(init.isValid());
        QVERIFY(init.isInitShare() && init.Meta());
        // The keys of Extra() do not all follow the JSON: "owner" and "members" keep their
        // spelling, but "shareId" and "userRemoved" are filed as SHAREID and USERREMOVED. The
        // number 77 arrives as text. Lookups in a QHash are case-sensitive, so callers need these
        // exact spellings.
        QCOMPARE(init.Extra().value(QStringLiteral("owner")), QStringLiteral("carol"));
        QCOMPARE(init.Extra().value(QStringLiteral("members")), QStringLiteral("a,b"));
        QCOMPARE(init.Extra().value(QStringLiteral("SHAREID")), QStringLiteral("77"));
        QCOMPARE(init.remotePath(), QStringLiteral("/s"));
        QVERIFY(!PNotification(parse(eventJson("META", "INIT_SHARE_FOLDER", "\"FROM\":\"/s\""))).isValid());
        // What a meta event needs depends on its sub-type: the path is enough for leaving a share,
        // while the start of a share with nothing but a path is invalid, as the line above checks.
        const PNotification left(parse(eventJson("META", "LEAVE_SHARE_FOLDER", "\"FROM\":\"/s\"")));
        QVERIFY(left.isValid() && left.isUserLeft());
        const PNotification removed(parse(eventJson("META", "OWNER_REMOVED_MEMBER", "\"FROM\":\"/s\",\"userRemoved\":\"dave\"")));
        QCOMPARE(removed.Extra().value(QStringLiteral("USERREMOVED")), QStringLiteral("dave"));
        QVERIFY(!PNotification(parse(eventJson("META", "DELETE", "\"FROM\":\"/s\""))).isValid());
        QVERIFY(left.toString().startsWith(QLatin1String(" Meta event Share user left /s - ")));
    }

    void equalityAndCopies()
    {
        // The two paths differ just in case and still count as equal. The event sub-type does
        // count, as the next comparison shows.
        const PNotification a(PathEvent, Deleted, QStringLiteral("/Folder/File"));
        const PNotification b(PathEvent, Deleted, QStringLiteral("/folder/file"));
        QVERIFY(a == b);
        QVERIFY(a != PNotification(PathEvent, FolderCreated, QStringLiteral("/folder/file")));
        const PNotification full(parse(eventJson("META", "INIT_SHARE_FOLDER", "\"FROM\":\"/s\",\"owner\":\"c\"")));
        // Building from a pointer is not the same as copying: id and path are taken over, but
        // user, operation and extra values stay empty. Code that needs the whole record has to
        // copy it by value.
        const PNotification partial(&full);
        QVERIFY(partial.username().isEmpty());
        QVERIFY(partial.operation().isEmpty());
        QVERIFY(partial.Extra().isEmpty());
        QCOMPARE(partial.uuid(), full.uuid());
        QCOMPARE(partial.remotePath(), full.remotePath());
    }

    void loadFromBytes()
    {
        // The braces are needed. With parentheses, C++ would read this line as the declaration of
        // a function named `empty`.
        PNotification empty{QByteArray()};
        QVERIFY(empty.isError());
        QCOMPARE(empty.errorString(), QStringLiteral("Failed to parse json from 0 bytes of data"));
        QCOMPARE(empty.pp(), empty.errorString());
        QByteArray bytes = eventJson("PATH", "DELETE", "\"FROM\":\"/a\"").toLatin1();
        const PNotification loaded(bytes);
        QVERIFY(!loaded.isError());
        QVERIFY(loaded.isValid());
        // Reading stops at the first zero byte.
        bytes.append('\0').append("garbage");
        // The array now goes on with a zero byte and text that is no JSON. Parsing its full length
        // would fail, so a valid record shows that the rest was left unread.
        QVERIFY(PNotification(bytes).isValid());
    }

    // The events are the first entry of a LIST object in key order; invalid ones are dropped.
    void listConversion()
    {
        const QString good1 = eventJson("PATH", "DELETE", "\"FROM\":\"/1\"");
        // Without its actor the event is invalid, so two of the three events remain, and in their
        // order.
        const QString bad = eventJson("PATH", "DELETE", "\"FROM\":\"/2\"").replace("\"A\":\"bob\",", QString());
        const QString good3 = eventJson("PATH", "CREATE_DIR", "\"FROM\":\"/3\"");
        // A QVariantMap is sorted by key, so EVENTS comes before LAST_UUID and TOMANY whatever
        // their order in the text. The conversion takes the first entry without asking for its
        // name.
        const QVariantMap list = parse(QStringLiteral("{\"EVENTS\":[%1,%2,%3],\"LAST_UUID\":\"%4\",\"TOMANY\":false}")
                                           .arg(good1, bad, good3, kId));
        const QList<PNotification> records = notificationsFromList(list);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).remotePath(), QStringLiteral("/1"));
        QCOMPARE(records.at(1).remotePath(), QStringLiteral("/3"));
        QVERIFY(notificationsFromList(QVariantMap()).isEmpty());
        // "A" sorts before "EVENTS", so the first entry is the number 1 and there is no list to
        // convert, although a good event follows. A new key in the LIST object that sorts before
        // the events would have the same effect.
        QVERIFY(notificationsFromList(parse(QStringLiteral("{\"A\":1,\"EVENTS\":[%1]}").arg(good1))).isEmpty());
        // Through a pool: the same records, sharing their user.
        TextPool pool;
        const QList<PNotification> pooled = notificationsFromList(list, &pool);
        QCOMPARE(pooled.size(), 2);
        QCOMPARE(describe(pooled.at(1)), describe(records.at(1)));
        QCOMPARE(pooled.at(0).username().constData(), pooled.at(1).username().constData());
    }
};

// Runs with a QCoreApplication, so no display is needed. The class is declared in a .cpp file, and
// the .moc include below brings in what moc generates for its Q_OBJECT.
QTEST_GUILESS_MAIN(RecordTest)
#include "recordtest.moc"
