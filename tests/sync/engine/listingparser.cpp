// The sync listing parser on replies the test writes: records and folder paths while the
// listing streams in, in pieces of any size; the name checks and the refusal of names that
// would leave the sync folder; the count headers; malformed XML; refusals; and the stall
// time-out; the piece feed that keeps streamed XML linear and bounded; and the pull reader
// the listing is read with, beside the stream reader as the reference.
#include "pftplistparser.h"
#include "selectiveindex.h"
#include "xmlchunkfeed.h"
#include "xmlpullreader.h"

#include "pdlq.h"
#include "plog.h"

#include "clientenv.h"
#include "fakereply.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QTimer>
#include <QtTest>

using namespace PSync;

namespace {

// The remote folder that the listings here ask for. A local path is kRoot plus what follows this
// prefix: /anna/Pelto/Sync/Docs/b.txt becomes /home/anna/Sync/Docs/b.txt.
const QString kListed = QStringLiteral("/anna/Pelto/Sync");
const QString kRoot = QStringLiteral("/home/anna/Sync");
constexpr qint64 kT0 = 1402995352; // 2014-06-17T08:55:52Z

// An unreadable file gives an empty array rather than an error; initTestCase() stops the run on
// that, since an empty body would make the split at the Docs folder meaningless.
QByteArray fixture()
{
    QFile file(QStringLiteral(PELTO_LISTING_FIXTURES "/sync-listing.xml"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Adjacent text tokens merged: a reader may cut a text anywhere.
QStringList mergedText(const QStringList &tokens)
{
    // Both readers' lines pass through here before they are compared, so where a reader cut a text
    // makes no difference. The 11 is the length of the prefix 'Characters ': the lines 'Characters
    // a' and 'Characters b' become 'Characters ab'.
    QStringList out;
    for (const QString &t : tokens) {
        if (t.startsWith(QLatin1String("Characters ")) && !out.isEmpty() && out.last().startsWith(QLatin1String("Characters ")))
            out.last() += t.mid(11);
        else
            out << t;
    }
    return out;
}

// Elements and texts as lines, without white-space texts: what a listing is read by.
QStringList elementsOf(QXmlStreamReader &reader)
{
    QStringList out;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // A failed reader ends the list with one word, 'premature' for a document that stops too
        // early and 'error' for the rest. pulledInPieces() uses the same two words, which makes
        // failures comparable as well as contents.
        if (token == QXmlStreamReader::Invalid) {
            out << (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError ? QStringLiteral("premature")
                                                                                     : QStringLiteral("error"));
            break;
        }
        if (token == QXmlStreamReader::StartElement) {
            QString line = QStringLiteral("start ") + reader.qualifiedName().toString();
            for (const QXmlStreamAttribute &a : reader.attributes())
                line += QLatin1Char(' ') + a.qualifiedName().toString() + QLatin1Char('=') + a.value().toString();
            out << line;
        } else if (token == QXmlStreamReader::EndElement) {
            out << QStringLiteral("end ") + reader.qualifiedName().toString();
        } else if (token == QXmlStreamReader::Characters && !reader.isWhitespace()) {
            out << QStringLiteral("Characters ") + reader.text().toString();
        }
    }
    return mergedText(out);
}

// The same lines from the pull reader; `out` grows while the pieces come.
void elementsOf(XmlPullReader &reader, QStringList &out)
{
    while (!reader.atEnd()) {
        const XmlPullReader::TokenType token = reader.readNext();
        // Invalid here can also mean that the data fed so far is used up. Only a document that is
        // not well formed gets a line; otherwise the function returns quietly and the caller goes
        // on with the next piece.
        if (token == XmlPullReader::Invalid) {
            if (reader.error() == XmlPullReader::NotWellFormed)
                out << QStringLiteral("error");
            return;
        }
        if (token == XmlPullReader::StartElement) {
            QString line = QStringLiteral("start ") + XmlPullReader::toQString(reader.name());
            for (int i = 0; i < reader.attributeCount(); ++i)
                line += QLatin1Char(' ') + XmlPullReader::toQString(reader.attributeName(i)) + QLatin1Char('=')
                    + XmlPullReader::toQString(reader.attributeValue(i));
            out << line;
        } else if (token == XmlPullReader::EndElement) {
            out << QStringLiteral("end ") + XmlPullReader::toQString(reader.name());
        } else if (token == XmlPullReader::Characters && !reader.isWhitespace()) {
            out << QStringLiteral("Characters ") + XmlPullReader::toQString(reader.text());
        }
    }
}

// The pull reader's lines for a document fed in pieces of `piece` bytes, then finished.
QStringList pulledInPieces(const QByteArray &document, int piece)
{
    XmlPullReader reader;
    QStringList lines;
    for (int i = 0; i < document.size(); i += piece) {
        // No reference list holds this line, so passing the reader's bound fails the comparison
        // instead of looking like a short document.
        if (!reader.addData(document.mid(i, piece)))
            return {QStringLiteral("bound passed")};
        // Reading after each piece makes the reader stop and resume at every cut, which is what
        // the small piece sizes are for.
        elementsOf(reader, lines);
    }
    // Only after finish() can running out of data mean a truncated document rather than a wait for
    // more, so the second read and the 'premature' check come after it. A reader that already met
    // an error is at its end, so 'error' is not added twice.
    reader.finish();
    elementsOf(reader, lines);
    if (!reader.atEnd() && reader.error() == XmlPullReader::PrematureEndOfDocument)
        lines << QStringLiteral("premature");
    return mergedText(lines);
}

// A listing of `folders` folders of ten files each, in the service's form.
QByteArray bigListing(int folders)
{
    // Folder names differ and the file names n0.txt to n9.txt repeat in each, so 4000 folders give
    // 40000 distinct paths.
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<listing>\n";
    const QByteArray revision = "<currentRevision><number>1</number><state>COMPLETED</state><size>5</size>"
                                "<created>2014-06-17-T08:55:52Z</created><modified>2014-06-17-T08:55:53Z</modified>"
                                "<md5>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</md5><updated>2014-06-17-T08:55:54Z</updated>"
                                "</currentRevision>";
    for (int f = 0; f < folders; ++f) {
        body += "  <folder name=\"f" + QByteArray::number(f) + "\">\n    <path>/anna/Pelto/Sync</path>\n    <files>\n";
        for (int i = 0; i < 10; ++i)
            body += "      <file name=\"n" + QByteArray::number(i) + ".txt\">" + revision + "</file>\n";
        body += "    </files>\n  </folder>\n";
    }
    return body + "</listing>\n";
}

struct Run
{
    QList<PDLq> files;
    QStringList folders;
};

}

class ListingParserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void streamsInPiecesOfAnySize_data();
    void streamsInPiecesOfAnySize();
    void countHeaders_data();
    void countHeaders();
    void malformedXmlKeepsWhatWasRead();
    void refusedRequestIsNoted_data();
    void refusedRequestIsNoted();
    void pieceFeedBounds_data();
    void pieceFeedBounds();
    void pullReaderReadsWhatTheStreamReaderReads_data();
    void pullReaderReadsWhatTheStreamReaderReads();
    void pullReaderRefusesWhatIsNotWellFormed_data();
    void pullReaderRefusesWhatIsNotWellFormed();
    void listedNamesAreDecoded();
    void listingInPiecesCostsWhatItCostsAtOnce();
    void oversizedListingTokenFailsTheListing_data();
    void oversizedListingTokenFailsTheListing();
    void manyIllegalNamesCostLinearTime();
    void stalledListingIsAborted();
    void aFlowingListingIsNotAborted();

private:
    FakeReply *newReply();
    Run connectParser(PftpListParser *parser, Run *run);

    std::unique_ptr<plog::Capture> m_log;
};

void ListingParserTest::initTestCase()
{
    ClientEnv::setUp();
    plog::setLevel(plog::Level::Trace);
    QVERIFY(!fixture().isEmpty());
}

void ListingParserTest::init()
{
    m_log = std::make_unique<plog::Capture>();
}

// The test object is the parent, so a reply that nothing else deletes goes with it. The address is
// never contacted: status and body come from the test alone. Its query matters for the log checks,
// which expect it cut to mode=... there.
FakeReply *ListingParserTest::newReply()
{
    auto *reply = new FakeReply(QUrl(QStringLiteral("https://127.0.0.1:8443/pfs/anna/Pelto/Sync?mode=list")), this);
    reply->setStatus(200);
    return reply;
}

Run ListingParserTest::connectParser(PftpListParser *parser, Run *run)
{
    connect(parser, &PftpListParser::addFile, this, [run](const PDLq &file) { run->files << file; });
    connect(parser, &PftpListParser::addPath, this, [run](const QString &path) { run->folders << path; });
    // This is a copy made before the first signal, so it is still empty; callers read the Run they
    // passed in, which the handlers fill through the pointer.
    return *run;
}

void ListingParserTest::streamsInPiecesOfAnySize_data()
{
    QTest::addColumn<int>("pieceSize");
    // One byte at a time puts a cut inside every tag, name and multi-byte character; 1 << 20 is 1
    // MiB.
    for (int size : {1, 3, 61, 4096, 1 << 20})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void ListingParserTest::streamsInPiecesOfAnySize()
{
    QFETCH(int, pieceSize);
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QStringLiteral("queue-1")});
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    const QByteArray body = fixture();
    // Records come out while the listing arrives, before its end.
    reply->feed(body.left(body.indexOf("<folder name=\"Docs\"")), pieceSize);
    // feed() emits readyRead directly and no event loop has run yet, so these records must have
    // been parsed inside the feed itself.
    QCOMPARE(run.folders, QStringList{kListed});
    QCOMPARE(run.files.size(), 2);
    reply->feed(body.mid(body.indexOf("<folder name=\"Docs\"")), pieceSize);
    reply->finish();
    // QSignalSpy::wait() counts only signals that come after its call, so completed() has to
    // arrive through the event loop and not from within finish().
    QVERIFY(completed.wait(5000));
    QCOMPARE(completed.count(), 1);
    QVERIFY(parser.succeeded());
    QVERIFY(m_log->contains(QStringLiteral("Corrected path")));

    QCOMPARE(run.folders, (QStringList{kListed, kListed + QStringLiteral("/Docs")}));
    QCOMPARE(run.files.size(), 3);
    const PDLq a = run.files.at(0);
    QCOMPARE(a.name(), QStringLiteral("a.txt"));
    QCOMPARE(a.type(), int(PDownload::SyncDownload));
    QCOMPARE(a.queueId(), QStringLiteral("queue-1"));
    QCOMPARE(a.remotePath(), kListed + QStringLiteral("/a.txt"));
    QCOMPARE(a.relativePath(), QStringLiteral("/a.txt"));
    QCOMPARE(a.localPath(), kRoot + QStringLiteral("/a.txt"));
    QCOMPARE(a.revision(), 2);
    QCOMPARE(a.remoteSize(), qint64(5));
    QCOMPARE(a.checksum(), QString(32, QLatin1Char('a')));
    QCOMPARE(a.remoteState(), QStringLiteral("COMPLETED"));
    // The three times of this record lie one second apart, so a field taken from the wrong element
    // shows up.
    QCOMPARE(a.created(), kT0); // UTC
    QCOMPARE(a.modified(), kT0 + 1);
    QCOMPARE(a.updated(), kT0 + 2);
    QCOMPARE(run.files.at(1).name(), QStringLiteral("half.bin"));
    QCOMPARE(run.files.at(1).remoteState(), QStringLiteral("INCOMPLETE"));
    // The first value of each field wins, whichever revision holds it.
    const PDLq b = run.files.at(2);
    QCOMPARE(b.relativePath(), QStringLiteral("/Docs/b.txt"));
    QCOMPARE(b.localPath(), kRoot + QStringLiteral("/Docs/b.txt"));
    QCOMPARE(b.revision(), 3);
    QCOMPARE(b.remoteSize(), qint64(7));
    QCOMPARE(b.remoteState(), QStringLiteral("COMPLETED"));

    // Thirteen files were seen, yet three records were emitted and two count as accepted, so
    // filesAccepted() is not the number of addFile signals. A receiver that needs that number has
    // to count the signals itself.
    QCOMPARE(parser.filesSeen(), 13);
    QCOMPARE(parser.filesAccepted(), 2);
    QCOMPARE(parser.deletedFilesSkipped(), 1);
    QCOMPARE(parser.foldersSeen(), 8);
    QCOMPARE(parser.foldersAnnounced(), 2);
    QCOMPARE(parser.deletedFoldersSeen(), 1);

    // What this computer cannot hold goes to the selective index.
    for (const char *path : {"/anna/Pelto/Sync/a|b", "/anna/Pelto/Sync/COM1", "/anna/Pelto/Sync/desktop.ini",
                             "/anna/Pelto/Sync/aux.txt", "/anna/Pelto/Sync/x:y.txt", "/anna/Pelto/Sync/~$lock.docx"})
        QVERIFY2(SelectiveIndex::isListed(QString::fromUtf8(path)), path);
    // A refused character and a refused whole name are logged apart, and folders and files have
    // wordings of their own: x:y.txt fails for its colon, ~$lock.docx for its name. The spelling
    // 'charachter' is what the parser writes, so both sides have to change together.
    QVERIFY(m_log->contains(QStringLiteral("Illegal charachter in folderpath ")));
    QVERIFY(m_log->contains(QStringLiteral("Illegal folder name ")));
    QVERIFY(m_log->contains(QStringLiteral("Illegal charachter in filepath  /anna/Pelto/Sync/x:y.txt")));
    QVERIFY(m_log->contains(QStringLiteral("Illegal filename /anna/Pelto/Sync/~$lock.docx")));
    // What would climb out of the sync folder is refused, never emitted nor indexed.
    QVERIFY(m_log->contains(QStringLiteral("Refused file with unsafe name or path /anna/Pelto/Sync/..")));
    QVERIFY(m_log->contains(QStringLiteral("Refused file with unsafe name or path /anna/Pelto/Sync/a/../../etc/passwd")));
    QVERIFY(m_log->contains(QStringLiteral("Refused folder with unsafe name or path /anna/Pelto/Sync/..")));
    QVERIFY(m_log->contains(QStringLiteral("Refused folder with unsafe name or path /anna/Pelto/Sync/../../../Deep")));
    // The slash after kRoot matters: without it a sibling such as /home/anna/Sync2 would pass as
    // inside the folder.
    for (const PDLq &file : run.files)
        QVERIFY(file.localPath().startsWith(kRoot + QLatin1Char('/')) && !file.localPath().contains(QLatin1String("..")));
    QVERIFY(!SelectiveIndex::isListed(QStringLiteral("/anna/Pelto/Sync/..")));
}

void ListingParserTest::countHeaders_data()
{
    QTest::addColumn<QByteArray>("files");
    QTest::addColumn<QByteArray>("folders");
    QTest::addColumn<bool>("succeeded");
    // The headers have to equal filesSeen() and foldersSeen(), not the accepted counts: 13 and 8
    // for the fixture.
    QTest::newRow("matching, deleted ones counted") << QByteArray("13") << QByteArray("8") << true;
    QTest::newRow("one file more") << QByteArray("14") << QByteArray("8") << false;
    QTest::newRow("one folder less") << QByteArray("13") << QByteArray("7") << false;
    // A null array means that countHeaders() sets no header at all. The check needs both headers,
    // so a lone count of 99 in the next row is ignored rather than taken as a mismatch.
    QTest::newRow("no headers") << QByteArray() << QByteArray() << true;
    QTest::newRow("one header only") << QByteArray("99") << QByteArray() << true;
}

void ListingParserTest::countHeaders()
{
    QFETCH(QByteArray, files);
    QFETCH(QByteArray, folders);
    QFETCH(bool, succeeded);
    FakeReply *reply = newReply();
    if (!files.isNull())
        reply->setHeader("path_list_total_files", files);
    if (!folders.isNull())
        reply->setHeader("path_list_total_folders", folders);
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    reply->feed(fixture(), 4096);
    reply->finish();
    QVERIFY(completed.wait(5000));
    QCOMPARE(parser.succeeded(), succeeded);
    QCOMPARE(run.files.size(), 3); // every record was emitted all the same
    QCOMPARE(m_log->contains(QStringLiteral("Failed folder / file count")), !succeeded);
    // Reads as accepted/seen (deleted), files first and then folders. The line is expected whether
    // or not the counts matched.
    QVERIFY(m_log->contains(QStringLiteral("Finished files: 2/13 (1) folders: 2/8(1) header: ")));
}

// Puts a wrong end tag between the first folder and Docs. What was read before it stays, the rest
// is dropped, and succeeded() is still true, so a caller cannot take succeeded() as proof that the
// whole listing was read. No count headers are set here, so that check plays no part.
void ListingParserTest::malformedXmlKeepsWhatWasRead()
{
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    const QByteArray body = fixture();
    reply->feed(body.left(body.indexOf("<folder name=\"Docs\"")) + "</wrong>" + body.mid(body.indexOf("<folder name=\"Docs\"")),
                512);
    reply->finish();
    QVERIFY(completed.wait(5000));
    QVERIFY(parser.succeeded());
    QCOMPARE(run.files.size(), 2);
    QCOMPARE(run.folders, QStringList{kListed});
    QVERIFY(m_log->contains(QStringLiteral("Unreadable listing")));
}

void ListingParserTest::refusedRequestIsNoted_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::newRow("401") << 401 << int(QNetworkReply::AuthenticationRequiredError);
    // Qt has no error of its own for 423 and reports UnknownContentError, which other statuses
    // share, so the status code is what tells a locked account.
    QTest::newRow("423") << 423 << int(QNetworkReply::UnknownContentError);
    QTest::newRow("500") << 500 << int(QNetworkReply::InternalServerError);
}

// A 401 and a 423 each raise a flag of their own and leave the request available through
// failedRequest(); a 500 does neither, and its failedRequest() has no valid URL.
void ListingParserTest::refusedRequestIsNoted()
{
    QFETCH(int, status);
    QFETCH(int, error);
    FakeReply *reply = newReply();
    reply->setStatus(status);
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
    QSignalSpy completed(&parser, &PftpListParser::completed);
    reply->finish(QNetworkReply::NetworkError(error));
    QVERIFY(completed.wait(5000));
    QVERIFY(!parser.succeeded());
    QCOMPARE(parser.authFailed(), status == 401);
    QCOMPARE(parser.accountLocked(), status == 423);
    QCOMPARE(parser.failedRequest().url().isValid(), status != 500);
    QCOMPARE(parser.requestDescription(), QStringLiteral("PathLister"));
    // Giving up leaves both flags clear and emits completed() a second time, again through the
    // event loop, so a receiver has to expect two signals from one parser.
    parser.abandonRequest();
    QVERIFY(completed.wait(5000));
    QVERIFY(!parser.authFailed() && !parser.accountLocked());
}

// A token or text beyond its bound, or a reply beyond its own, ends the feed with the
// reason, however it arrives; nothing more reaches the reader.
void ListingParserTest::pieceFeedBounds_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("error");
    // 5000 bytes pass the 4096 byte bound of one element or text but stay under the 10000 byte
    // bound of the reply, so the first four rows can trip only the smaller bound.
    const QByteArray big(5000, 'a');
    QTest::newRow("unterminated processing instruction") << "<a><?pi " + big << QStringLiteral("An element passes 4096");
    QTest::newRow("unterminated comment") << "<a><!-- " + big << QStringLiteral("An element passes 4096");
    QTest::newRow("long attribute value") << "<a><b x=\"" + big + "\"/></a>" << QStringLiteral("An element passes 4096");
    QTest::newRow("long text") << "<a><b>" + big + "</b></a>" << QStringLiteral("A text passes 4096");
    // Here each element is tiny but the sum is 3 + 2000 * 8 = 16003 bytes, past the 10000 allowed
    // for the reply.
    QByteArray many = "<a>";
    for (int i = 0; i < 2000; ++i)
        many += "<b>x</b>";
    QTest::newRow("reply beyond its bound") << many << QStringLiteral("The reply passes 10000 bytes");
}

void ListingParserTest::pieceFeedBounds()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, error);
    // Run in pieces and as one block, since the bound must hold both while a token grows and when
    // it arrives complete.
    for (int piece : {1024, int(document.size())}) {
        XmlChunkFeed feed(4096, 10000);
        bool ok = true;
        for (int i = 0; i < document.size() && ok; i += piece)
            ok = feed.add(document.mid(i, piece));
        QVERIFY(!ok);
        QVERIFY(feed.failed());
        QVERIFY2(feed.errorString().startsWith(error), qPrintable(feed.errorString()));
        // A small, well-formed piece is refused as well: after a failure the feed stays closed.
        QVERIFY(!feed.add("<c/>"));
    }
}

// Whatever the pieces, the pull reader gives the elements, attributes and texts the stream
// reader gives for the whole document: references resolved, line ends normalised, UTF-8
// checked and decoded, comments and processing instructions skipped, CDATA as text; also
// where a '>' stands inside an attribute, a comment, CDATA or a processing instruction (a
// feed that cut there would make the reader wait or fail).
void ListingParserTest::pullReaderReadsWhatTheStreamReaderReads_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("listing fixture") << fixture();
    QTest::newRow("'>' and the other quote in attribute values")
        << QByteArray("<a x=\"1>2\" y='>\"'><b z=\"'>\"/></a>");
    // The character 1F600 lies beyond 16 bits and needs two units in a QString. The reference to
    // character 10 is a line feed, which stays in the text as it is.
    QTest::newRow("references in text and attributes")
        << QByteArray("<a n=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x263A;\">&lt;tag&gt; &amp; &#x1F600;&#10;x</a>");
    QTest::newRow("entities and UTF-8 text") << QByteArray("<a>caf\xc3\xa9 &amp; &lt;tag&gt; &#x263A;</a>");
    // Holds characters of two, three and four bytes, so one-byte pieces cut inside each kind.
    QTest::newRow("UTF-8 names, values and text")
        << QByteArray("<d\xc3\xa9j\xc3\xa0 n\xc3\xa9=\"caf\xc3\xa9 \xe2\x98\xba\">\xf0\x9f\x98\x80 \xc3\xa9</d\xc3\xa9j\xc3\xa0>");
    QTest::newRow("CDATA with markup, '>' and brackets") << QByteArray("<a>x<![CDATA[<b> ]] ]> &amp;]]>y</a>");
    // The text ends in a bracket itself: of the three at the end, the last two belong to the end
    // mark, which leaves 'x > y ]] ]> ]' as the text.
    QTest::newRow("CDATA ending in brackets") << QByteArray("<a><![CDATA[x > y ]] ]> ]]]></a>");
    QTest::newRow("comments and processing instructions between elements")
        << QByteArray("<?xml version=\"1.0\"?><!-- c > d --><a><?pi x > y ?>t<!-- - -> -->u<b/></a><!-- end -->");
    // In text, CR LF and a lone CR both become LF, so l1, l2 and l3 stand on three lines. In an
    // attribute each tab or line end becomes a blank, which makes the value '1 2 3 4 5'.
    QTest::newRow("line ends: CR LF and CR in text, tab and line ends in attributes")
        << QByteArray("<a x=\"1\t2\n3\r\n4\r5\">l1\r\nl2\rl3\n</a>");
    QTest::newRow("empty elements and blanks inside tags")
        << QByteArray("<a ><b\n/><c x = '1' y=\"\"\t/></a\n>");
    QTest::newRow("byte order mark and declaration")
        << QByteArray("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<a>x</a>\n");
    QTest::newRow("declaration with blanks around '=' and single quotes")
        << QByteArray("<?xml version = '1.0' encoding='UTF-8' ?><a/>");
    QTest::newRow("processing instruction whose target begins with xml")
        << QByteArray("<?xml version=\"1.0\"?><?xmlfoo x?><a/>");
    // The pull reader has to give p:a as one name and xmlns:p as an attribute like any other. This
    // is why the reference reader in the test has its namespace processing switched off.
    QTest::newRow("prefixed names are names") << QByteArray("<p:a xmlns:p=\"urn:x\" p:b=\"1\"><p:c/></p:a>");
    // Ends inside an attribute value. Both readers must give the elements before it and then
    // 'premature', not 'error', so that a cut-off reply can be told from a malformed one.
    QTest::newRow("unterminated document") << QByteArray("<a><b>text</b><c x=\"1");
    QTest::newRow("mismatched end tag") << QByteArray("<a><b>t</c></a>");
    QTest::newRow("processing instruction with '>' before the root")
        << QByteArray("<?xml version=\"1.0\"?><?pi a > b ?><a/>");
}

void ListingParserTest::pullReaderReadsWhatTheStreamReaderReads()
{
    QFETCH(QByteArray, document);
    QXmlStreamReader whole;
    whole.setNamespaceProcessing(false);
    whole.addData(document);
    const QStringList expected = elementsOf(whole);
    for (int piece : {1, 2, 7, 1024})
        QCOMPARE(pulledInPieces(document, piece), expected);
}

// What the XML rules refuse ends the reading for good with an error, never a wait; the
// stream reader, where it reads the document at all, refuses it too. A document type
// declaration is refused outright (its entities are what a hostile listing expands), and
// only UTF-8 is read.
void ListingParserTest::pullReaderRefusesWhatIsNotWellFormed_data()
{
    QTest::addColumn<QByteArray>("document");
    // False marks rows where the two readers part ways: QXmlStreamReader reads the document or
    // runs to its early end, and only the pull reader refuses.
    QTest::addColumn<bool>("streamReaderRefuses");
    QTest::newRow("attribute value without quotes") << QByteArray("<a x=1></a>") << true;
    QTest::newRow("attribute twice") << QByteArray("<a x=\"1\" x=\"2\"></a>") << true;
    QTest::newRow("attributes without a blank between") << QByteArray("<a x=\"1\"y=\"2\"></a>") << true;
    QTest::newRow("'<' in an attribute value") << QByteArray("<a x=\"<\"></a>") << true;
    QTest::newRow("undeclared entity") << QByteArray("<a>&nbsp;</a>") << true;
    QTest::newRow("bare ampersand") << QByteArray("<a>fish & chips</a>") << true;
    QTest::newRow("reference to character 0") << QByteArray("<a>&#0;</a>") << true;
    // U+10FFFF is the last code point, so hexadecimal 110000 is one past it.
    QTest::newRow("reference beyond Unicode") << QByteArray("<a>&#x110000;</a>") << true;
    QTest::newRow("control character") << QByteArray("<a>\x01</a>") << true;
    QTest::newRow("']]>' in text") << QByteArray("<a>x]]>y</a>") << true;
    QTest::newRow("broken UTF-8") << QByteArray("<a>\xc3\x28</a>") << true;
    // 0xC0 0xAF is the forbidden two-byte form of 0x2F. A decoder that took it would let a slash
    // into a file name unseen by a check on the raw bytes.
    QTest::newRow("overlong UTF-8 for '/'") << QByteArray("<a n=\"\xc0\xaf\"></a>") << true;
    // These three bytes would decode to U+D800, one half of a surrogate pair, which UTF-8 may not
    // carry.
    QTest::newRow("UTF-8 surrogate") << QByteArray("<a>\xed\xa0\x80</a>") << true;
    QTest::newRow("text before the root") << QByteArray("x<a></a>") << true;
    QTest::newRow("second root") << QByteArray("<a></a><b></b>") << true;
    QTest::newRow("declaration not at the start") << QByteArray(" <?xml version=\"1.0\"?><a/>") << true;
    // Malformed declarations, refused by the stream reader and by expat alike.
    QTest::newRow("declaration after a comment") << QByteArray("<!-- c --><?xml version=\"1.0\"?><a/>") << true;
    QTest::newRow("declaration after the root") << QByteArray("<a/><?xml version=\"1.0\"?>") << true;
    QTest::newRow("declaration in upper case") << QByteArray("<?XML version=\"1.0\"?><a/>") << true;
    QTest::newRow("declaration without anything") << QByteArray("<?xml?><a/>") << true;
    QTest::newRow("declaration without version") << QByteArray("<?xml encoding=\"UTF-8\"?><a/>") << true;
    QTest::newRow("version without minor number") << QByteArray("<?xml version=\"1.\"?><a/>") << true;
    QTest::newRow("version not a number") << QByteArray("<?xml version=\"1.x\"?><a/>") << true;
    QTest::newRow("version with a blank") << QByteArray("<?xml version=\"1.0 \"?><a/>") << true;
    QTest::newRow("version quotes that differ") << QByteArray("<?xml version=\"1.0' ?><a/>") << true;
    QTest::newRow("encoding empty") << QByteArray("<?xml version=\"1.0\" encoding=\"\"?><a/>") << true;
    QTest::newRow("encoding name with a blank") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF 8\"?><a/>") << true;
    QTest::newRow("encoding name starting with '-'") << QByteArray("<?xml version=\"1.0\" encoding=\"-utf8\"?><a/>")
                                                    << true;
    QTest::newRow("no blank before encoding") << QByteArray("<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>") << true;
    QTest::newRow("encoding before version") << QByteArray("<?xml encoding=\"UTF-8\" version=\"1.0\"?><a/>") << true;
    QTest::newRow("standalone before encoding")
        << QByteArray("<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>") << true;
    QTest::newRow("standalone neither yes nor no") << QByteArray("<?xml version=\"1.0\" standalone=\"maybe\"?><a/>")
                                                  << true;
    QTest::newRow("version twice") << QByteArray("<?xml version=\"1.0\" version=\"1.0\"?><a/>") << true;
    QTest::newRow("unknown pseudo-attribute") << QByteArray("<?xml version=\"1.0\" foo=\"bar\"?><a/>") << true;
    QTest::newRow("name starting with a digit") << QByteArray("<1a></1a>") << true;
    QTest::newRow("end tag with nothing open") << QByteArray("</a>") << true;
    QTest::newRow("two byte order marks") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf<a/>") << true;
    QTest::newRow("'--' inside a comment") << QByteArray("<a><!-- a -- b --></a>") << true;
    // Entity f stands for three copies of e. Each further level of this kind multiplies the size
    // again, so a short document could grow huge if the declaration were read.
    QTest::newRow("entity declarations")
        << QByteArray("<!DOCTYPE a [<!ENTITY e \"x>y\"><!ENTITY f \"&e;&e;&e;\">]><a>&f;</a>") << false;
    // 0xE9 is a whole letter in ISO-8859-1 but an unfinished sequence in UTF-8. QXmlStreamReader
    // follows the declared encoding and accepts the document, hence the false.
    QTest::newRow("another encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>")
                                      << false;
    // Each level and attribute is kept and compared: a hostile reply could make that huge.
    QTest::newRow("nested too deep") << QByteArray("<a>").repeated(XmlPullReader::kMaxDepth + 1) << false;
    // The loop runs to kMaxAttributes inclusive, which makes one attribute too many. The names a0,
    // a1 and so on differ, so the refusal cannot come from a repeated name.
    QByteArray attributes = "<a";
    for (int i = 0; i <= XmlPullReader::kMaxAttributes; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    QTest::newRow("too many attributes") << attributes + "/>" << false;
}

void ListingParserTest::pullReaderRefusesWhatIsNotWellFormed()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, streamReaderRefuses);
    QXmlStreamReader whole;
    whole.addData(document);
    QCOMPARE(elementsOf(whole).constLast() == QLatin1String("error"), streamReaderRefuses);
    for (int piece : {1, 3, 1024}) {
        const QStringList lines = pulledInPieces(document, piece);
        QVERIFY2(!lines.isEmpty() && lines.constLast() == QLatin1String("error"), qPrintable(lines.join(QLatin1Char('|'))));
    }
    // A second pass without elementsOf(), to check the error state itself. finish() comes first,
    // so the loop cannot end on a mere wait for more data.
    XmlPullReader reader;
    reader.addData(document);
    reader.finish();
    while (reader.readNext() != XmlPullReader::Invalid) {
    }
    QCOMPARE(reader.error(), XmlPullReader::NotWellFormed);
    QVERIFY(!reader.errorString().isEmpty());
    QVERIFY(reader.atEnd());
    QCOMPARE(reader.readNext(), XmlPullReader::Invalid); // for good
}

// Names and paths come from the listing decoded: references, UTF-8 and the usual states;
// a folder's path parts serve its own files only.
void ListingParserTest::listedNamesAreDecoded()
{
    const QByteArray revision = "<currentRevision><number>4</number><state>CORRUPT</state><size> 12 </size>"
                                "<md5>dddddddddddddddddddddddddddddddd</md5></currentRevision>";
    // The first folder lies below the listed one. The second, Sync in /anna/Pelto, is the listed
    // folder itself, so top.txt sits at the root and its relative path is /top.txt. If the first
    // folder's parts lingered, top.txt would land in it.
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<listing>"
                            "<folder name=\"caf\xc3\xa9 &amp; co\"><path>/anna/Pelto/Sync</path><files>"
                            "<file name=\"&amp;1&#x263A;.txt\">" + revision + "</file></files></folder>"
                            "<folder name=\"Sync\"><path>/anna/Pelto</path><files>"
                            "<file name=\"top.txt\">" + revision + "</file></files></folder></listing>";
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    // Five-byte pieces split the references and the tags, so a name reaches the parser in parts
    // and still has to come out whole and decoded.
    reply->feed(body, 5);
    reply->finish();
    QVERIFY(completed.wait(5000));
    QVERIFY(parser.succeeded());
    const QString folder = QStringLiteral("caf\u00e9 & co");
    // Folders are announced in the order of the listing, here a subfolder before the listed folder
    // itself.
    QCOMPARE(run.folders, (QStringList{kListed + QLatin1Char('/') + folder, kListed}));
    QCOMPARE(run.files.size(), 2);
    const PDLq a = run.files.at(0);
    QCOMPARE(a.name(), QStringLiteral("&1\u263a.txt"));
    QCOMPARE(a.remotePath(), kListed + QLatin1Char('/') + folder + QStringLiteral("/&1\u263a.txt"));
    QCOMPARE(a.relativePath(), QLatin1Char('/') + folder + QStringLiteral("/&1\u263a.txt"));
    QCOMPARE(a.localPath(), kRoot + QLatin1Char('/') + folder + QStringLiteral("/&1\u263a.txt"));
    QCOMPARE(a.remoteSize(), qint64(12)); // blanks around a number, as the string conversion reads them
    QCOMPARE(a.remoteState(), QStringLiteral("CORRUPT"));
    QCOMPARE(a.revision(), 4);
    const PDLq top = run.files.at(1);
    QCOMPARE(top.relativePath(), QStringLiteral("/top.txt"));
    QCOMPARE(top.localPath(), kRoot + QStringLiteral("/top.txt"));
}

// The same listing fed at once and in the reply's 1 KB and 4 KB pieces gives the same
// records at about the same cost (the reader once rescanned an unfinished element on
// every piece, so pieces cost a hundred times more).
void ListingParserTest::listingInPiecesCostsWhatItCostsAtOnce()
{
    const QByteArray body = bigListing(4000);
    // Returns the number of records, or -1 when the parser did not succeed, so one comparison with
    // 40000 covers both.
    auto run = [&](int piece, qint64 &ms) {
        FakeReply *reply = newReply();
        PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
        int files = 0;
        connect(&parser, &PftpListParser::addFile, this, [&files] { ++files; });
        QSignalSpy completed(&parser, &PftpListParser::completed);
        QElapsedTimer clock;
        clock.start();
        reply->feed(body, piece);
        reply->finish();
        // feed() and finish() emit their signals directly, so the clock is read here, before the
        // wait, and holds the parsing without the event loop's delay.
        ms = clock.elapsed();
        completed.wait(5000);
        return parser.succeeded() ? files : -1;
    };
    qint64 once = 0;
    QCOMPARE(run(body.size(), once), 40000);
    // With 200 ms for the whole, pieces may take 5 * 200 + 1000 = 2000 ms; the fixed second keeps
    // a very short first time from making the limit too tight.
    for (int piece : {1024, 4096}) {
        qint64 pieces = 0;
        QCOMPARE(run(piece, pieces), 40000);
        // Generous, for busy machines; the fault made this a hundredfold.
        QVERIFY2(pieces <= 5 * once + 1000, qPrintable(QStringLiteral("%1 ms against %2 ms").arg(pieces).arg(once)));
    }
}

// A hostile listing with a token beyond the bound fails at once, in pieces as at once.
void ListingParserTest::oversizedListingTokenFailsTheListing_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("piece");
    const QByteArray big(4 * 1024 * 1024, 'a');
    QTest::newRow("4 MiB processing instruction, 4 KB pieces") << "<?pi " + big << 4096;
    // A piece size of 0 stands for the whole document in one piece.
    QTest::newRow("4 MiB processing instruction, at once") << "<?pi " + big << 0;
    QTest::newRow("2 MiB text, 1 KB pieces") << "<path>" + big.left(2 << 20) + "</path>" << 1024;
    QTest::newRow("2 MiB folder name, 1 KB pieces") << "<folder name=\"" + big.left(2 << 20) + "\">" << 1024;
}

void ListingParserTest::oversizedListingTokenFailsTheListing()
{
    QFETCH(QByteArray, tail);
    QFETCH(int, piece);
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    const QByteArray body = fixture();
    // The tail replaces the Docs folder, so two good records precede the oversized token in each
    // row.
    const QByteArray document = body.left(body.indexOf("<folder name=\"Docs\"")) + tail;
    QElapsedTimer clock;
    clock.start();
    reply->feed(document, piece > 0 ? piece : document.size());
    // The test never calls finish(): the parser has to end the listing by itself, and exactly once
    // although feed() goes on announcing pieces after the refusal.
    QVERIFY(completed.wait(5000));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(completed.count(), 1);
    QVERIFY(!parser.succeeded());
    QVERIFY(!parser.authFailed() && !parser.accountLocked());
    QCOMPARE(run.files.size(), 2); // what came before the token stays read
    QVERIFY(m_log->contains(QStringLiteral("Listing https://127.0.0.1:8443/pfs/anna/Pelto/Sync?mode=... refused: ")));
}

// 16,000 names with a character this computer refuses: each once rebuilt and searched the
// whole selective index (17 s); now each costs its own path's length, and the index
// announces its state once, when the listing ends.
void ListingParserTest::manyIllegalNamesCostLinearTime()
{
    QByteArray body = "<?xml version=\"1.0\"?>\n<listing><folder name=\"Sync\"><path>/anna/Pelto</path><files>";
    const QByteArray revision = "<currentRevision><number>1</number><state>COMPLETED</state><size>5</size>"
                                "<md5>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</md5></currentRevision>";
    for (int i = 0; i < 16000; ++i)
        body += "<file name=\"bad|" + QByteArray::number(i) + "\">" + revision + "</file>";
    body += "</files></folder></listing>";
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
    // Set before the feed, so that an announcement made for each name would be counted too; one in
    // all is expected.
    QSignalSpy announced(SelectiveIndex::instance(), &SelectiveIndex::StateChanged);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    QElapsedTimer clock;
    clock.start();
    reply->feed(body, 4096);
    reply->finish();
    QVERIFY(completed.wait(10000));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(parser.succeeded());
    QVERIFY(SelectiveIndex::isListed(kListed + QStringLiteral("/bad|0")));
    QVERIFY(SelectiveIndex::isListed(kListed + QStringLiteral("/bad|15999")));
    QCOMPARE(announced.count(), 1);
    // The one signal carries the final state: its file list is as long as the index's own.
    QCOMPARE(announced.last().at(0).value<SelectiveFilterState>().files.size(), SelectiveIndex::state().files.size());
    // The index is one object for the whole process, so without this the 16000 entries would still
    // be there for the tests that follow.
    SelectiveIndex::removeFolder(kListed);
}

void ListingParserTest::stalledListingIsAborted()
{
    FakeReply *reply = newReply();
    // The last two arguments replace the parser's default time limits with small ones, so that the
    // test need not sit through a long stall.
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()}, nullptr, 150, 50);
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    const QByteArray body = fixture();
    reply->feed(body.left(body.indexOf("<folder name=\"Docs\"")), 4096);
    // Part of a listing and then silence: no finish() follows, so only the parser's own time-out
    // can bring completed().
    QVERIFY(completed.wait(5000));
    QVERIFY(!parser.succeeded());
    QVERIFY(m_log->contains(QStringLiteral("Timeout https://127.0.0.1:8443/pfs/anna/Pelto/Sync?mode=...")));
    // Records read before the stall were already emitted and are not taken back, so a receiver has
    // seen part of a listing that then fails.
    QCOMPARE(run.files.size(), 2);
}

void ListingParserTest::aFlowingListingIsNotAborted()
{
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()}, nullptr, 150, 100);
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    const QByteArray body = fixture();
    // A piece every 40 ms: the time-out comes several times, the data is never older
    // than the stall limit.
    int offset = 0;
    QTimer pump;
    // Each tick sends up to 400 bytes; the tick after the last piece stops the timer and ends the
    // reply, so finish() is called once.
    connect(&pump, &QTimer::timeout, this, [&] {
        if (offset >= body.size()) {
            pump.stop();
            reply->finish();
            return;
        }
        reply->feed(body.mid(offset, 400), 400);
        offset += 400;
    });
    pump.start(40);
    QVERIFY(completed.wait(20000));
    QVERIFY(parser.succeeded());
    QCOMPARE(run.files.size(), 3);
    QVERIFY(!m_log->contains(QStringLiteral("Timeout ")));
}

QTEST_GUILESS_MAIN(ListingParserTest)
#include "listingparser.moc"
