// What the sync engine decides about names and paths from the service: numbered names,
// sub-paths, names the local file system refuses, names that would leave the sync folder,
// the black list, the selective index, unique-path refusals and inner-move addresses.
#include "innermove.h"
#include "pathnamechecks.h"
#include "ppathblacklist.h"
#include "selectiveindex.h"
#include "syncfilesystem.h"

#include "pnservererror.h"
#include "pnsettings.h"

#include "clientenv.h"

#include <QSignalSpy>
#include <QUrlQuery>
#include <QXmlStreamReader>
#include <QtTest>

using namespace PSync;

// Qt Test runs a test once for each row of the _data slot with the same name. There is no init
// slot, so the process-wide objects used here, such as the selective index, keep their content
// from one test to the next.
class SyncNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void numberedNames_data();
    void numberedNames();
    void subPathsAndDrives();
    void illegalAndReservedNames_data();
    void illegalAndReservedNames();
    void safeNames_data();
    void safeNames();
    void blackList_data();
    void blackList();
    void selectiveIndex();
    void uniquePathRefusals_data();
    void uniquePathRefusals();
    void innerMoveAddress();
};

void SyncNamesTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
}

void SyncNamesTest::numberedNames_data()
{
    // A number is raised only where a "(n)" group closes the text; in the other rows " (1)" is
    // added at the very end.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("numbered");
    QTest::newRow("plain") << "Report" << "Report (1)";
    QTest::newRow("counted up") << "Folder (12)" << "Folder (13)";
    QTest::newRow("spacing kept") << "Report ( 9 )" << "Report ( 10 )";
    QTest::newRow("negative") << "Report (-1)" << "Report (0)";
    QTest::newRow("not a number") << "Folder (x)" << "Folder (x) (1)";
    QTest::newRow("last group") << "A (1) (2)" << "A (1) (3)";
    // The group is followed by ".txt" and so does not close the text: the new one goes behind the
    // extension, not before it.
    QTest::newRow("extension after the group") << "Report (1).txt" << "Report (1).txt (1)";
    QTest::newRow("path") << "/anna/Pelto/Sync/c (1).txt" << "/anna/Pelto/Sync/c (1).txt (1)";
    // 2147483647 is the largest signed 32-bit int; one more would overflow, so a second group is
    // started instead.
    QTest::newRow("too big") << "F (2147483647)" << "F (2147483647) (1)";
}

void SyncNamesTest::numberedNames()
{
    QFETCH(QString, name);
    QTEST(numberedFileName(name), "numbered");
}

void SyncNamesTest::subPathsAndDrives()
{
    QVERIFY(isSubPath(QStringLiteral("C:/Sync"), QStringLiteral("C:/Sync/a")));
    QVERIFY(isSubPath(QStringLiteral("C:/"), QStringLiteral("C:/a")));
    QVERIFY(!isSubPath(QStringLiteral("/a/sync"), QStringLiteral("/a/Sync/x")));
    // A folder is not a sub-path of itself, and in the next line a shared beginning is not enough:
    // "/a/Syncing" has no "/" after "/a/Sync".
    QVERIFY(!isSubPath(QStringLiteral("/a/Sync"), QStringLiteral("/a/Sync")));
    QVERIFY(!isSubPath(QStringLiteral("/a/Sync"), QStringLiteral("/a/Syncing")));
    QCOMPARE(driveRootOf(QStringLiteral("c:/x")), QStringLiteral("c:/"));
    QCOMPARE(driveRootOf(QStringLiteral("/x")), QString());
    QVERIFY(!pathExists(QString()));
    QVERIFY(pathExists(QCoreApplication::applicationFilePath()));
    QVERIFY(isFile(QCoreApplication::applicationFilePath()));
    QVERIFY(!isFile(QCoreApplication::applicationDirPath()));
    QCOMPARE(fileSizeOf(QCoreApplication::applicationFilePath()), QFileInfo(QCoreApplication::applicationFilePath()).size());
}

void SyncNamesTest::illegalAndReservedNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("illegal");
    QTest::addColumn<bool>("reserved");
    QTest::newRow("plain") << "/a/b.txt" << false << false;
    QTest::newRow("question mark") << "/a/b?.txt" << true << false;
    QTest::newRow("backslash") << "/a/b\\c" << true << false;
    QTest::newRow("colon") << "/a/x:y" << true << false;
    QTest::newRow("COM1.txt") << "/a/COM1.txt" << false << true;
    QTest::newRow("lpt9") << "/a/lpt9" << false << true;
    // What counts is the part before the first dot, in either letter case: "aux.tar.gz" is cut
    // down to "aux".
    QTest::newRow("aux with extensions") << "/a/aux.tar.gz" << false << true;
    // The whole base name has to match. "com10" has a digit too many, and "console" merely begins
    // like a device name.
    QTest::newRow("com10") << "/a/com10" << false << false;
    QTest::newRow("console") << "/a/console" << false << false;
    // With a final "/" the name is not recognised, so a folder path has to be passed without it,
    // as in the lpt9 row.
    QTest::newRow("nul as a folder") << "/a/nul/" << false << false;
}

void SyncNamesTest::illegalAndReservedNames()
{
    QFETCH(QString, path);
    QTEST(containsIllegalCharacter(path), "illegal");
    QTEST(isReservedDeviceName(path), "reserved");
}

void SyncNamesTest::safeNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("name");
    QTest::addColumn<bool>("path");
    QTest::newRow("name") << "a b.txt" << true << false;
    QTest::newRow("dot dot") << ".." << false << false;
    QTest::newRow("dot") << "." << false << false;
    QTest::newRow("slash inside") << "a/../../etc" << false << false;
    // Only the exact names "." and ".." are refused; leading dots as such are allowed.
    QTest::newRow("hidden name") << "..hidden" << true << false;
    QTest::newRow("path") << "/anna/Pelto/Sync/a" << false << true;
    QTest::newRow("path climbing") << "/anna/Pelto/Sync/../x" << false << false;
    // Two slashes in a row, like the final slash in the next row, leave an empty section, which is
    // refused.
    QTest::newRow("empty section") << "/anna//x" << false << false;
    QTest::newRow("trailing slash") << "/anna/x/" << false << false;
}

void SyncNamesTest::safeNames()
{
    QFETCH(QString, text);
    QTEST(isSafeName(text), "name");
    QTEST(isSafeRemotePath(text), "path");
}

void SyncNamesTest::blackList_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("listed");
    // The paths double as row names. Listed are endings whatever their letter case (x.TMP), names
    // that end like a listed one (mydesktop.ini), and a path with a bad folder above a good file:
    // "dir " ends in a blank, so "a.txt" below it is listed too.
    for (const char *path : {"C:/S/~$report.docx", "C:/S/a.~tmp", "C:/S/x.TMP", "C:/S/Thumbs.db", "C:/S/f.PELTOSKY",
                             "C:/S/.peltosky", "C:/S/dir /a.txt", "C:/S/a.txt ", "C:/S/report-journal",
                             "C:/S/repo/.git/index.lock", "C:/S/desktop.ini", "C:/S/mydesktop.ini", "/s/Icon\r",
                             "/s/x.peltoskydownload", "/s/.DS_Store"})
        QTest::newRow(path) << QString::fromLatin1(path) << true;
    // Near misses: "tmp" as a base name, "journal" without the hyphen, "index" without ".lock",
    // and "Icon" without the carriage return that the listed one ends in.
    for (const char *path : {"C:/S/a b.txt", "C:/S/journal.txt", "C:/S/repo/.git/index", "/s/Icon", "/s/tmp.txt"})
        QTest::newRow(path) << QString::fromLatin1(path) << false;
}

void SyncNamesTest::blackList()
{
    QFETCH(QString, path);
    QTEST(PPathBlackList::instance()->isBlacklisted(path), "listed");
    QVERIFY(!PPathBlackList::instance()->isExplicitlyListed(path));
}

void SyncNamesTest::selectiveIndex()
{
    // The index is one object for the process. The signal count after each step tells whether that
    // call changed it.
    SelectiveIndex *index = SelectiveIndex::instance();
    QSignalSpy changed(index, &SelectiveIndex::StateChanged);
    SelectiveIndex::addFolder(QStringLiteral("/a/F1"));
    SelectiveIndex::addFolder(QStringLiteral("/a/F1"));
    QCOMPARE(changed.count(), 1);
    // In spite of its name this call files the path under state().files, as the check below shows.
    SelectiveIndex::addFolderChecked(QStringLiteral("/a/f.txt"));
    SelectiveIndex::addFolderChecked(QStringLiteral("/a/f.txt")); // "Duplicate add"
    QCOMPARE(changed.count(), 2);
    // "/a/F1" is held, so a path below it is covered already: no entry and no signal. The third
    // signal comes from F2.
    SelectiveIndex::addFolderChecked(QStringLiteral("/a/F1/below.txt")); // under a held folder
    SelectiveIndex::addFolder(QStringLiteral("/a/F2"));
    QCOMPARE(changed.count(), 3);
    SelectiveFilterState state = SelectiveIndex::state();
    QCOMPARE(state.folders.size(), 2);
    QCOMPARE(state.files, QStringList{QStringLiteral("/a/f.txt")});
    QVERIFY(SelectiveIndex::isListed(QStringLiteral("/a/F1/deep/x")));
    SelectiveIndex::removeFolder(QStringLiteral("/a/none"));
    QCOMPARE(changed.count(), 3);
    // Removing a parent takes out what lies below it, F1, F2 and f.txt together, with a single
    // signal.
    SelectiveIndex::removeFolder(QStringLiteral("/a"));
    QCOMPARE(changed.count(), 4);
    QVERIFY(SelectiveIndex::state().isEmpty());

    // Parents are found without regard to case, also a parent held with its final "/";
    // the state keeps the order of arrival.
    SelectiveIndex::addFolder(QStringLiteral("/B/x/"));
    SelectiveIndex::addFolder(QStringLiteral("/C/y"));
    QVERIFY(SelectiveIndex::isListed(QStringLiteral("/b/X/deep")));
    QVERIFY(SelectiveIndex::isListed(QStringLiteral("/c/Y/deep")));
    // "/c/yy" shares the text "/c/y" but not the "/" after it. The next line asks for the held
    // folder itself, which is not below itself.
    QVERIFY(!SelectiveIndex::isListed(QStringLiteral("/c/yy")));
    QVERIFY(!SelectiveIndex::isListed(QStringLiteral("/b/x")));
    SelectiveIndex::addFolderChecked(QStringLiteral("/c/Y/f.txt")); // under a held folder
    // Comparison ignores case, but the state gives the paths back as they were added, final "/"
    // included.
    QCOMPARE(SelectiveIndex::state().folders, (QStringList{"/B/x/", "/C/y"}));
    QVERIFY(SelectiveIndex::state().files.isEmpty());
    changed.clear();
    {
        // A batch announces its changes once, at its end.
        SelectiveIndex::Batch batch;
        // The batch has to be a named object: the end of its scope sends the announcement, and a
        // temporary would be gone before the first change.
        SelectiveIndex::addFolderChecked(QStringLiteral("/d/1"));
        SelectiveIndex::addFolderChecked(QStringLiteral("/d/2"));
        SelectiveIndex::removeFolder(QStringLiteral("/C/y"));
        QCOMPARE(changed.count(), 0);
    }
    QCOMPARE(changed.count(), 1);
    const SelectiveFilterState last = changed.last().at(0).value<SelectiveFilterState>();
    QCOMPARE(last.folders, QStringList{"/B/x/"});
    QCOMPARE(last.files, (QStringList{"/d/1", "/d/2"}));
    { SelectiveIndex::Batch nothing; }
    QCOMPARE(changed.count(), 1);
    // Leaves the index empty for the tests that follow in the same process; removing "/B" takes
    // "/B/x/" with it.
    SelectiveIndex::removeFolder(QStringLiteral("/B"));
    SelectiveIndex::removeFolder(QStringLiteral("/d"));
    QVERIFY(SelectiveIndex::state().isEmpty());
    QVERIFY(!SelectiveIndex::isListed(QStringLiteral("/b/x/deep")));
}

void SyncNamesTest::uniquePathRefusals_data()
{
    // Code and message decide together: 400, 409 and 500 count when the message holds one of the
    // two exception names in its exact case, while 404 does not even then.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("unique");
    const QString dir = QStringLiteral("no.pelto.backup.errors.UniquePathException: Destination directory /x exists");
    const QString file = QStringLiteral("no.pelto.backup.errors.UniqueFileException: Destination file /x exists");
    QTest::newRow("409 directory") << 409 << dir << true;
    QTest::newRow("409 file") << 409 << file << true;
    QTest::newRow("400") << 400 << dir << true;
    QTest::newRow("500") << 500 << file << true;
    QTest::newRow("404") << 404 << dir << false;
    QTest::newRow("409 other") << 409 << "Conflict" << false;
    QTest::newRow("letter case") << 409 << "uniquepathexception" << false;
}

void SyncNamesTest::uniquePathRefusals()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString body = QStringLiteral("<error><code>%1</code><message>%2</message><reason>r</reason>"
                                        "<hostname>h</hostname></error>")
                             .arg(code)
                             .arg(message.toHtmlEscaped());
    QXmlStreamReader reader(body);
    QTEST(isUniquePathException(PNServerError(&reader)), "unique");
    // An error page in HTML gives no service error to match, although its text says 409.
    QXmlStreamReader html(QByteArray("<html><body>409 Conflict</body>"));
    QVERIFY(!isUniquePathException(PNServerError(&html)));
}

void SyncNamesTest::innerMoveAddress()
{
    PNSettings::instance()->setPort(8443);
    // Fills in the abstract calls and sends nothing. moveDirRequest stores the move in the helper,
    // from where the checks below read it.
    struct Helper : PftpErrorHelper
    {
        bool retryRequest(QNetworkAccessManager *) override { return true; }
        void abandonRequest() override {}
        QString requestDescription() const override { return QString(); }
    } helper;
    QNetworkRequest refused(QUrl(QStringLiteral("https://127.0.0.1:8443/pfs/anna/Pelto/Sync/b?mkDir=true")));
    // The marker shows that the move is made from the refused request and takes its headers along.
    refused.setRawHeader("X-Marker", "kept");
    // A name that would add a query item or a fragment stays one value.
    moveDirRequest(&helper, true, QStringLiteral("/home/a/Sync/b?mv=x#y"), QStringLiteral("/anna/Pelto/Sync/b?mv=x#y"),
                   refused);
    QVERIFY(helper.innerMovePending());
    const PftpErrorHelper::InnerMove move = helper.innerMove();
    QCOMPARE(move.localTo, QStringLiteral("/home/a/Sync/b?mv=x#y (1)"));
    QCOMPARE(move.remoteTo, QStringLiteral("/anna/Pelto/Sync/b?mv=x#y (1)"));
    QVERIFY(move.isFolder);
    QCOMPARE(helper.failedRequest().url(), refused.url());
    const QNetworkRequest inner = helper.innerMoveRequest();
    QCOMPARE(inner.rawHeader("X-Marker"), QByteArray("kept"));
    const QUrl url = inner.url();
    QCOMPARE(url.path(QUrl::FullyEncoded), QStringLiteral("/pfs/anna/Pelto/Sync/b%3Fmv%3Dx%23y"));
    QVERIFY(!url.hasFragment());
    const QUrlQuery query(url);
    // One item means that mkDir=true of the refused address is gone and that the "mv=x" in the
    // name has not become an item.
    QCOMPARE(query.queryItems().size(), 1);
    QCOMPARE(query.queryItemValue(QStringLiteral("mvDir"), QUrl::FullyDecoded),
             QStringLiteral("/anna/Pelto/Sync/b?mv=x#y (1)"));
    QVERIFY(!remoteUrl(QStringLiteral("https://h/pfs"), QStringLiteral("/anna/../x")).isValid());
    // The destination is sent as a path: "/" and ":" as they are, "+" and the rest encoded.
    QCOMPARE(query.query(QUrl::FullyEncoded).section(QLatin1Char('='), 1).left(20), QStringLiteral("/anna/Pelto/Sync/b%3"));
    // With the last argument false the item is "mv" instead of "mvDir". "+" has to go as %2B
    // because form decoding reads a bare "+" as a blank, and "&" or "=" could split the value.
    const QUrl file = moveUrl(QStringLiteral("https://h/pfs"), QStringLiteral("/anna/x"),
                              QStringLiteral("/anna/a+b:c&d=e"), false);
    QCOMPARE(file.query(QUrl::FullyEncoded), QStringLiteral("mv=/anna/a%2Bb:c%26d%3De"));
    QCOMPARE(file.path(QUrl::FullyEncoded), QStringLiteral("/pfs/anna/x"));
}

QTEST_GUILESS_MAIN(SyncNamesTest)
#include "syncnames.moc"
