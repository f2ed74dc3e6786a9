// Four-part versions and the error bodies of failed file requests.
#include "pnservererror.h"
#include "pnversion.h"

#include "xmlfixture.h"

#include <QTest>
#include <QXmlStreamReader>

// Tables of texts and expected values drive the checks, with no service and no state shared
// between rows. Version texts go straight into PNVersion, which is checked for its parts, its
// printed form and its ordering. Error bodies come from fixture files through an XML reader into
// PNServerError, which keeps what it could read even when the body as a whole is invalid.
class VersionErrorsTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void compare_data();
    void compare();
    void serverError_data();
    void serverError();
};

void VersionErrorsTest::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("parts");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("printed");

    QTest::newRow("four parts") << "3.0.21.201" << QList<int>{3, 0, 21, 201} << true << "3.0.21.201";
    QTest::newRow("three parts give build 1") << "3.0.21" << QList<int>{3, 0, 21, 1} << true << "3.0.21.1";
    // The build is taken from the text only when there are exactly four parts. Here the 4 and the
    // 5 are both dropped and the build becomes 1.
    QTest::newRow("five parts give build 1") << "1.2.3.4.5" << QList<int>{1, 2, 3, 1} << true << "1.2.3.1";
    // With fewer than three parts nothing is taken over, not even the 3.
    QTest::newRow("two parts") << "3.0" << QList<int>{0, 0, 0, 0} << false << "0.0.0.0";
    QTest::newRow("not a number") << "x.1.2" << QList<int>{0, 1, 2, 1} << false << "0.1.2.1";
    // An empty part reads as 0, as the x does above. The rows here with a first part above 0 are
    // valid, those with 0 or less are not.
    QTest::newRow("empty parts kept") << "2..5" << QList<int>{2, 0, 5, 1} << true << "2.0.5.1";
    QTest::newRow("unknown stored version") << "-1.-1.-1.-1" << QList<int>{-1, -1, -1, -1} << false
                                            << "-1.-1.-1.-1";
}

void VersionErrorsTest::parse()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, parts);
    const PNVersion version(text);
    QCOMPARE((QList<int>{version.major(), version.minor(), version.hotfix(), version.build()}), parts);
    QTEST(version.isValid(), "valid");
    QTEST(version.toString(), "printed");
    QCOMPARE(version.toDottedString(), version.toString());
}

void VersionErrorsTest::compare_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("result");

    // The first differing part from the left decides: 21 is below 22, so the builds 201 and 1 do
    // not matter.
    QTest::newRow("hotfix decides") << "3.0.21.201" << "3.0.22.1" << -1;
    QTest::newRow("minor decides") << "3.1.0.0" << "3.0.99.99" << 1;
    QTest::newRow("equal") << "2.2.2.108" << "2.2.2.108" << 0;
    QTest::newRow("build decides") << "2.2.2.108" << "2.2.2.107" << 1;
    QTest::newRow("signed numbers") << "-1.-1.-1.-1" << "0.0.0.0" << -1;
    // Compared as text, "10" would come before "9" and the result would be -1.
    QTest::newRow("numbers, not text") << "10.0.0.0" << "9.0.0.0" << 1;
}

void VersionErrorsTest::compare()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, result);
    QCOMPARE(PNVersion(left).compare(PNVersion(right)), result);
    // Swapping the sides has to flip the sign, which also checks the opposite case of each row.
    QCOMPARE(PNVersion(right).compare(PNVersion(left)), -result);
}

void VersionErrorsTest::serverError_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("insufficientStorage");
    QTest::addColumn<QString>("text");

    for (const char *form : {"server-error.indented.xml", "server-error.compact.xml"})
        QTest::newRow(form) << form << true << 404 << false << "ERROR 404 : Not found host h";
    // The code and message are read, but a body without a reason is not valid.
    QTest::newRow("no reason") << "server-error-no-reason.xml" << false << 500 << false
                               << "ERROR 500 : Internal error host h";
    // Any root, any depth; the storage text in capitals still counts.
    QTest::newRow("insufficient storage") << "server-error-storage.xml" << true << 507 << true
                                          << "ERROR 507 : ACCOUNT HAS INSUFFICIENT STORAGE AVAILABLE. host store-7";
    // Everything was read before the stream broke off, yet the body is not valid.
    QTest::newRow("truncated") << "server-error-truncated.xml" << false << 503 << false
                               << "ERROR 503 : Busy host h";
    // A page with none of the expected elements leaves code 0 and empty texts, which gives the two
    // spaces before "host" and one after it.
    QTest::newRow("html page") << "html-error.html" << false << 0 << false << "ERROR 0 :  host ";
}

void VersionErrorsTest::serverError()
{
    QFETCH(QString, fixture);
    // A missing file gives a warning and empty bytes, so look for "Missing fixture" in the output
    // when a row unexpectedly reads code 0.
    QXmlStreamReader reader(xmlFixture(fixture));
    const PNServerError error(&reader);
    QTEST(error.isValid(), "valid");
    QTEST(error.code(), "code");
    QTEST(error.isInsufficientStorage(), "insufficientStorage");
    QTEST(error.toString(), "text");
}

QTEST_GUILESS_MAIN(VersionErrorsTest)
#include "versionerrors.moc"
