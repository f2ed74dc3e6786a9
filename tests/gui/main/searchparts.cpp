// The search box's parts without a service: the form, the line edit's keys and focus
// signals, the style that leaves out the focus frame, the placeholder's coming and going;
// the request's address (the user name kept in its one path segment, the query encoded);
// and the parser reading replies that python3's ElementTree wrote, whole and cut short.
#include "focuslineedit.h"
#include "retardstyle.h"
#include "searchbutton.h"
#include "searchresultparser.h"

#include "pnfile.h"

#include "clientenv.h"
#include "searchreply.h"

#include <QBoxLayout>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtTest>

#include <memory>

namespace {

// A file as one line: name, path, abspath, flags, revision count, size, md5.
QString describe(const PNFile *file)
{
    return QStringLiteral("%1 | %2 | %3 | %4%5| %6 %7 %8")
        .arg(file->name(), file->path(), file->abspath(), file->isDeleted() ? QStringLiteral("deleted ") : QString(),
             file->hasPublicURI() ? QStringLiteral("shared:%1 ").arg(file->publicURI()) : QString(),
             QString::number(file->revisionCount()), QString::number(file->size()), file->md5());
}

const QStringList kReplyFiles = {
    R"(Tom & Jerry <1>.txt | /anna/PC/Docs/"R&D" <2014> | /anna/PC/Docs/"R&D" <2014> | shared:Xy_12 | 3 1002 00000000000000000000000000000003)",
    "plain.txt | /anna/PC/a & b <raw> | /anna/PC/a & b <raw> | | 1 1000 00000000000000000000000000000001",
    "gone.txt | /anna/Laptop/Home | /anna/Laptop/Home | deleted | 1 1000 00000000000000000000000000000001",
};

QImage paintedBy(QStyle *style, QStyle::ControlElement element)
{
    QImage image(40, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionButton option;
    option.rect = image.rect().adjusted(2, 2, -2, -2);
    option.text = QStringLiteral("Go");
    option.state = QStyle::State_Enabled | QStyle::State_HasFocus;
    option.palette = QPalette(Qt::black, Qt::white);
    style->drawControl(element, &option, &painter);
    return image;
}

}

class SearchPartsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void formAsDesigned();
    void lineEditTakesOnlyReturn();
    void styleLeavesOutOnlyTheFocusFrame();
    void placeholderComesBackOnAnEmptyBox();

    void urlKeepsTheUserNameInItsSegment_data();
    void urlKeepsTheUserNameInItsSegment();
    void readsAReplyWrittenByElementTree();
    void cutReplyKeepsTheWholeFilesBeforeTheCut_data();
    void cutReplyKeepsTheWholeFilesBeforeTheCut();
};

void SearchPartsTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
}

// The form's names, sizes and layouts as designed, the box's style and focus policy, and its
// picture.
void SearchPartsTest::formAsDesigned()
{
    searchButton box;
    QCOMPARE(box.objectName(), QStringLiteral("searchButton"));
    QCOMPARE(box.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(box.size(), QSize(546, 71));
    QCOMPARE(box.minimumHeight(), 71);
    QCOMPARE(box.maximumHeight(), 71);
    QCOMPARE(box.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    auto *outer = box.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout_2"));
    auto *inner = box.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout"));
    QVERIFY(outer && inner);
    QCOMPARE(outer->contentsMargins(), QMargins(20, 0, 20, 0));
    QCOMPARE(inner->spacing(), 2);
    QCOMPARE(inner->contentsMargins().left(), 0);
    QCOMPARE(inner->contentsMargins().right(), 0);
    auto *edit = box.findChild<focusLineEdit *>(QStringLiteral("searchBox"));
    QVERIFY(edit);
    QCOMPARE(edit, box.box());
    QCOMPARE(edit->minimumSize(), QSize(200, 26));
    QCOMPARE(edit->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(edit->focusPolicy(), Qt::ClickFocus);
    QVERIFY(qobject_cast<retardStyle *>(edit->style()) || edit->style()->inherits("QStyleSheetStyle"));
    QCOMPARE(edit->text(), QStringLiteral("Search"));
    QVERIFY(edit->placeholderText().isEmpty());
    QVERIFY(edit->styleSheet().contains(QLatin1String("#searchBox:focus")));
    QVERIFY(edit->styleSheet().contains(QLatin1String("url(:/images/search16)")));
    QVERIFY(!QImage(QStringLiteral(":/images/search16")).isNull());
    QVERIFY(!box.isSearching());
}

// Return is the box's own (the line edit never sees it); the keypad's Enter and other keys
// are the line edit's; focus in and out are told after the line edit handled them.
void SearchPartsTest::lineEditTakesOnlyReturn()
{
    focusLineEdit edit;
    QSignalSpy returns(&edit, &focusLineEdit::returnKeyPressed);
    QSignalSpy editorsReturn(&edit, &QLineEdit::returnPressed);
    QSignalSpy focus(&edit, &focusLineEdit::focussed);
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    QTest::keyClick(&edit, Qt::Key_Return);
    QCOMPARE(returns.count(), 1);
    QCOMPARE(editorsReturn.count(), 0);
    QTest::keyClick(&edit, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(returns.count(), 1);
    QCOMPARE(editorsReturn.count(), 1);
    QCOMPARE(edit.text(), QStringLiteral("ab"));

    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(&edit, &in);
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(&edit, &out);
    QCOMPARE(focus.count(), 2);
    QCOMPARE(focus.at(0).at(0).toBool(), true);
    QCOMPARE(focus.at(1).at(0).toBool(), false);
}

// The focus frame paints nothing, where Fusion paints one; a button looks as under Fusion.
void SearchPartsTest::styleLeavesOutOnlyTheFocusFrame()
{
    retardStyle style;
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QImage blank(40, 24, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    QVERIFY(paintedBy(fusion.get(), QStyle::CE_FocusFrame) != blank);
    QCOMPARE(paintedBy(&style, QStyle::CE_FocusFrame), blank);
    QCOMPARE(paintedBy(&style, QStyle::CE_PushButton), paintedBy(fusion.get(), QStyle::CE_PushButton));
}

// The placeholder goes when the focus comes in, and comes back 50 ms after the box was left
// empty (focus out, or Return); typing stops it from coming; Return on the placeholder
// searches nothing.
void SearchPartsTest::placeholderComesBackOnAnEmptyBox()
{
    searchButton box;
    focusLineEdit *edit = box.box();
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);

    emit edit->returnKeyPressed();
    QCOMPARE(edit->text(), QStringLiteral("Search"));
    QVERIFY(!box.isSearching());
    QVERIFY(!box.isClearTimerActive());

    QCoreApplication::sendEvent(edit, &in);
    QCOMPARE(edit->text(), QString());
    QCoreApplication::sendEvent(edit, &out);
    QVERIFY(box.isClearTimerActive());
    QCOMPARE(edit->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QStringLiteral("Search"), 2000);
    QVERIFY(!box.isClearTimerActive());

    // Typing before the 50 ms are over keeps what was typed.
    QCoreApplication::sendEvent(edit, &in);
    QCoreApplication::sendEvent(edit, &out);
    QVERIFY(box.isClearTimerActive());
    QTest::keyClicks(edit, QStringLiteral("x"));
    QVERIFY(!box.isClearTimerActive());
    QTest::qWait(150);
    QCOMPARE(edit->text(), QStringLiteral("x"));

    // Return on an emptied box brings the placeholder back as well.
    edit->clear();
    emit edit->returnKeyPressed();
    QVERIFY(!box.isSearching());
    QVERIFY(box.isClearTimerActive());
    QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QStringLiteral("Search"), 2000);
    // Retranslating an idle box shows the placeholder.
    edit->setText(QStringLiteral("typed"));
    box.retranslate();
    QCOMPARE(edit->text(), QStringLiteral("Search"));
}

void SearchPartsTest::urlKeepsTheUserNameInItsSegment_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("encoded"); // empty: no address
    const QString base = QStringLiteral("https://127.0.0.1:8443/pfs");
    const QString query = QStringLiteral("?search=a%20b%26c&first=0&max=100&asc=true");
    QTest::newRow("plain") << base << "anna" << "a b&c" << "https://127.0.0.1:8443/pfs/anna" + query;
    QTest::newRow("question mark") << base << "an?na" << "a b&c" << "https://127.0.0.1:8443/pfs/an%3Fna" + query;
    QTest::newRow("hash") << base << "an#na" << "a b&c" << "https://127.0.0.1:8443/pfs/an%23na" + query;
    QTest::newRow("slash") << base << "an/na" << "a b&c" << "https://127.0.0.1:8443/pfs/an%2Fna" + query;
    QTest::newRow("plus and at") << base << "a+b@c" << "a b&c" << "https://127.0.0.1:8443/pfs/a%2Bb%40c" + query;
    QTest::newRow("term with plus, equals and hash") << base << "anna" << "1+1=2 #x"
                                                   << "https://127.0.0.1:8443/pfs/anna?search=1%2B1%3D2%20%23x&first=0&max=100&asc=true";
    QTest::newRow("term beyond ASCII") << base << "anna" << QStringLiteral("Ärger") << "https://127.0.0.1:8443/pfs/anna?search=%C3%84rger&first=0&max=100&asc=true";
    // A base that does not parse strictly is read tolerantly.
    QTest::newRow("base with a blank") << "https://127.0.0.1:8443/my ctx" << "anna" << "a b&c"
                                       << "https://127.0.0.1:8443/my%20ctx/anna" + query;
    QTest::newRow("no user") << base << "" << "a b&c" << "";
    QTest::newRow("parent of the base") << base << ".." << "a b&c" << "";
}

// The user name stays inside its one path segment whatever it holds, and each query value
// is percent-encoded ("+" too, which QUrlQuery would leave alone).
void SearchPartsTest::urlKeepsTheUserNameInItsSegment()
{
    QFETCH(QString, base);
    QFETCH(QString, user);
    QFETCH(QString, term);
    QFETCH(QString, encoded);
    const QUrl url = searchResultParser::searchUrl(base, user, term, 0, 100);
    if (encoded.isEmpty()) {
        QVERIFY(!url.isValid());
        return;
    }
    QCOMPARE(QString::fromLatin1(url.toEncoded()), encoded);
    QVERIFY(url.path().endsWith(QLatin1Char('/') + user));
    QVERIFY(!url.hasFragment());
}

// Names with entities, paths in entities and in CDATA, the deleted flag from the attribute,
// the public link and the revisions of each file.
void SearchPartsTest::readsAReplyWrittenByElementTree()
{
    const QByteArray reply = SearchReply::elementTreeReply();
    QVERIFY(!reply.isEmpty());
    QVERIFY(reply.contains("Tom &amp; Jerry &lt;1&gt;.txt"));
    QVERIFY(reply.contains("<![CDATA["));
    searchResultParser parser;
    QCOMPARE(parser.parseBytes(reply), 3);
    QVERIFY2(!parser.hasParseError(), qPrintable(parser.parseErrorString()));
    const QList<PNFile *> files = parser.takeResults();
    QStringList lines;
    for (const PNFile *file : files)
        lines << describe(file);
    qDeleteAll(files);
    QCOMPARE(lines, kReplyFiles);
    QVERIFY(parser.takeResults().isEmpty());
}

void SearchPartsTest::cutReplyKeepsTheWholeFilesBeforeTheCut_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("files");
    const QByteArray whole = SearchReply::elementTreeReply();
    const int second = whole.indexOf("<file name=\"plain.txt\"");
    const int third = whole.indexOf("<file name=\"gone.txt\"");
    QVERIFY(second > 0 && third > second);
    QTest::newRow("inside the first file's name") << whole.left(whole.indexOf("Jerry")) << 0;
    QTest::newRow("inside the second file's revision") << whole.left(whole.indexOf("<size>", second) + 7) << 1;
    QTest::newRow("inside the CDATA") << whole.left(whole.indexOf("a & b", second)) << 1;
    QTest::newRow("just after the second file") << whole.left(third) << 2;
    QTest::newRow("inside the third file's path") << SearchReply::truncatedReply() << 2;
    QTest::newRow("without the end tag") << whole.left(whole.lastIndexOf("</files>")) << 3;
    QByteArray broken = whole.left(third) + "<file name=\"x\"><path>/a</pa></file></files>";
    QTest::newRow("a broken third file") << broken << 2;
}

// The reader keeps the files it read whole before the reply ended or went wrong, and says that
// it did not read the reply to its end.
void SearchPartsTest::cutReplyKeepsTheWholeFilesBeforeTheCut()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, files);
    QVERIFY(!reply.isEmpty());
    searchResultParser parser;
    QCOMPARE(parser.parseBytes(reply), files);
    QVERIFY(parser.hasParseError());
    const QList<PNFile *> read = parser.takeResults();
    QStringList lines;
    for (const PNFile *file : read)
        lines << describe(file);
    qDeleteAll(read);
    QCOMPARE(lines, kReplyFiles.mid(0, files));
}

QTEST_MAIN(SearchPartsTest)
#include "searchparts.moc"
