// The white-label profile of this build: its values, operation by operation, and the
// support address that follows the system locale's country.
#include "wl_tovena.h"

#include "deployment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <cstdio>

namespace {

// A child run of this binary prints the support address under the locale it was given.
const char kPrintSupportEmail[] = "PELTO_PRINT_SUPPORT_EMAIL";

using Operation = QVariant (*)(const WhiteLabel &);

// Position is what ties an entry to its expected answer: operations_data fills a second list in
// the same order, and the rows carry only the index. Moving an entry here means moving its value
// there too.
struct Row
{
    // Becomes part of the test row's label only; no lookup goes by this text.
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // wraps its answer in a QVariant, so text and bool operations fit one signature and one
    // comparison.
    Operation operation;
};

// The operations in the order of the profile's table.
const Row kOperations[] = {
    {"organizationDomain", [](const WhiteLabel &p) { return QVariant(p.organizationDomain()); }},
    {"companyName", [](const WhiteLabel &p) { return QVariant(p.companyName()); }},
    {"organizationName", [](const WhiteLabel &p) { return QVariant(p.organizationName()); }},
    {"applicationName", [](const WhiteLabel &p) { return QVariant(p.applicationName()); }},
    {"logFileName", [](const WhiteLabel &p) { return QVariant(p.logFileName()); }},
    {"tempFolderName", [](const WhiteLabel &p) { return QVariant(p.tempFolderName()); }},
    {"partnerCode", [](const WhiteLabel &p) { return QVariant(p.partnerCode()); }},
    {"productName", [](const WhiteLabel &p) { return QVariant(p.productName()); }},
    {"productTitle", [](const WhiteLabel &p) { return QVariant(p.productTitle()); }},
    {"supportEmail", [](const WhiteLabel &p) { return QVariant(p.supportEmail()); }},
    {"termsOfUseUrl", [](const WhiteLabel &p) { return QVariant(p.termsOfUseUrl()); }},
    {"versionsUrl", [](const WhiteLabel &p) { return QVariant(p.versionsUrl()); }},
    {"forgotPasswordUrl", [](const WhiteLabel &p) { return QVariant(p.forgotPasswordUrl()); }},
    {"upgradeUrl", [](const WhiteLabel &p) { return QVariant(p.upgradeUrl()); }},
    {"inviteLinkArg", [](const WhiteLabel &p) { return QVariant(p.inviteLinkArg()); }},
    {"codeLinkArg", [](const WhiteLabel &p) { return QVariant(p.codeLinkArg()); }},
    {"webHost", [](const WhiteLabel &p) { return QVariant(p.webHost()); }},
    {"homeHost", [](const WhiteLabel &p) { return QVariant(p.homeHost()); }},
    {"shortProductName", [](const WhiteLabel &p) { return QVariant(p.shortProductName()); }},
    {"brandName", [](const WhiteLabel &p) { return QVariant(p.brandName()); }},
    {"apiKey", [](const WhiteLabel &p) { return QVariant(p.apiKey()); }},
    {"apiHost", [](const WhiteLabel &p) { return QVariant(p.apiHost()); }},
    {"syncFolderName", [](const WhiteLabel &p) { return QVariant(p.syncFolderName()); }},
    {"guideUrl", [](const WhiteLabel &p) { return QVariant(p.guideUrl()); }},
    {"guideFileName", [](const WhiteLabel &p) { return QVariant(p.guideFileName()); }},
    {"skipSetupTour", [](const WhiteLabel &p) { return QVariant(p.skipSetupTour()); }},
    {"showMainWindowLogo", [](const WhiteLabel &p) { return QVariant(p.showMainWindowLogo()); }},
};

// Latin-1 decoding makes one character of each byte, so a deployment constant reads correctly here
// as long as it stays within that set; UTF-8 sequences would come out as several characters.
QString deploymentText(const char *value)
{
    return QString::fromLatin1(value);
}

}

// Qt Test runs the private slots in the order declared and calls a slot ending in _data first to
// get the rows for its namesake. Q_OBJECT in a .cpp file also needs the .moc include at the end,
// or the meta-object code is never compiled.
class WhiteLabelTest : public QObject
{
    Q_OBJECT

private slots:
    void operations_data();
    void operations();
    void sharedAnswersStaySeparateOperations();
    void instanceIsOneProfile();
    void supportEmailFollowsCountry_data();
    void supportEmailFollowsCountry();
};

// Builds one row per operation from two parallel lists, so a failure names the single operation
// that differs while the rest still run.
void WhiteLabelTest::operations_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QVariant>("expected");

    const QString home = deploymentText(Deployment::kHomeHost);
    // Read this list against kOperations by position: index 1 is companyName, index 9 is
    // supportEmail. The values are typed as the operations return them, QString or bool, because a
    // row compares whole QVariants.
    const QVariant expected[] = {
        deploymentText(Deployment::kOrganizationDomain),
        QStringLiteral("Tovena ASA"),
        QStringLiteral("Tovena Backup"),
        QStringLiteral("TovenaBackup"),
        QStringLiteral("tovenabackup.log"),
        QStringLiteral("Tovenabackup"),
        QStringLiteral("TOVENA"),
        QStringLiteral("Tovena Personal Backup"),
        QStringLiteral("Tovena Personal Backup"),
        QVariant(), // supportEmail: its own test
        QString(),
        QStringLiteral("https://") + deploymentText(Deployment::kSoftwareDownloadHost)
            + QStringLiteral("/software/tovena/versions.xml"),
        QStringLiteral("https://") + home + QStringLiteral("/forgotit"),
        QStringLiteral("https://") + deploymentText(Deployment::kCompanyWebHost)
            + QStringLiteral("/personal/online_backup/page/upgrade/"),
        QString(),
        QString(),
        deploymentText(Deployment::kWebHost),
        home,
        QStringLiteral("Tovena Backup"),
        QStringLiteral("Tovena"),
        deploymentText(Deployment::kPartnerApiKey),
        deploymentText(Deployment::kApiHost),
        QStringLiteral("Personal Sync"),
        QString(),
        QString(),
        true,
        true,
    };
    // Both array sizes are deduced, so a value left out or added on one side stops the build. Two
    // values swapped still compile and show up only as failing rows.
    static_assert(std::size(expected) == std::size(kOperations), "one value per operation");
    // The assertion above would accept both lists growing or shrinking together; the fixed count
    // makes such a change deliberate. A failure here returns before any row is added.
    QCOMPARE(int(std::size(kOperations)), 27);
    for (int i = 0; i < int(std::size(kOperations)); ++i) {
        // Only a default QVariant is invalid. QVariant(QString()) is valid though its text is
        // null, so operations with an empty answer keep their row and just supportEmail drops out,
        // leaving 26 rows of 27. Labels count from 1, as in "1 organizationDomain".
        if (expected[i].isValid())
            QTest::addRow("%d %s", i + 1, kOperations[i].name) << i << expected[i];
    }
}

void WhiteLabelTest::operations()
{
    QFETCH(int, index);
    QFETCH(QVariant, expected);
    // The base type is what the function pointers take, so every answer is reached through virtual
    // dispatch.
    const WhiteLabel &profile = *wl_tovena::instance();
    const QVariant answer = kOperations[index].operation(profile);
    QCOMPARE(answer, expected);
    // Empty answers are empty texts, not null ones that a caller might take for "unset".
    if (answer.type() == QVariant::String && expected.toString().isEmpty())
        QVERIFY(answer.toString().isEmpty());
}

void WhiteLabelTest::sharedAnswersStaySeparateOperations()
{
    // The same text through separate virtual operations: another brand may split them.
    struct Other : wl_tovena
    {
        // In this profile organizationName and shortProductName both answer "Tovena Backup".
        // Overriding just one shows whether the other is computed from it.
        QString shortProductName() const override { return QStringLiteral("Short"); }
    } other;
    const WhiteLabel &profile = other;
    // Had organizationName been written as a call to shortProductName, it would now answer
    // "Short".
    QCOMPARE(profile.organizationName(), QStringLiteral("Tovena Backup"));
    QCOMPARE(profile.shortProductName(), QStringLiteral("Short"));
}

void WhiteLabelTest::instanceIsOneProfile()
{
    WhiteLabel *profile = wl_tovena::instance();
    QVERIFY(profile);
    // Compares addresses, so two equal but distinct profiles would fail.
    QCOMPARE(wl_tovena::instance(), profile);
    // className gives the most derived class that has its own Q_OBJECT. Without the macro in
    // wl_tovena the base's name would come back, and the inherits and qobject_cast checks below
    // would fail as well.
    QCOMPARE(profile->metaObject()->className(), "wl_tovena");
    QVERIFY(profile->inherits("wl_tovena"));
    QVERIFY(profile->inherits("WhiteLabel"));
    QVERIFY(qobject_cast<wl_tovena *>(profile));
    // A parent would delete the shared object along with itself and leave other callers of
    // instance with a dangling pointer.
    QVERIFY(!profile->parent());
}

// The rows separate language from country: da_DK and en_DK share the Danish address although their
// languages differ, while a locale with another country, or with none such as "C", gets the
// general one.
void WhiteLabelTest::supportEmailFollowsCountry_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    const QString first = deploymentText(Deployment::kSupportEmail);
    const QString denmark = deploymentText(Deployment::kSupportEmailDenmark);
    QTest::newRow("Danish in Denmark") << "da_DK.UTF-8" << denmark;
    QTest::newRow("English in Denmark") << "en_DK.UTF-8" << denmark;
    QTest::newRow("Norwegian") << "nb_NO.UTF-8" << first;
    QTest::newRow("Danish in Greenland") << "kl_GL.UTF-8" << first;
    QTest::newRow("C locale, no country") << "C" << first;
}

void WhiteLabelTest::supportEmailFollowsCountry()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    // The system locale is fixed for a process, so each locale gets a child process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables, so an inherited LC_ setting cannot decide the
    // result. LANG is set to the same value to keep the two in agreement.
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);
    // main looks only at whether the variable exists, so the "1" has no meaning of its own.
    environment.insert(QString::fromLatin1(kPrintSupportEmail), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // Starts this same binary again. The variable makes the child leave main before qExec; without
    // it the child would run the whole suite and start children of its own.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    // Also false when the child could not be started, so the exit code and output are read only
    // after a completed run. The limit is 30 seconds.
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // trimmed removes the newline that the child's printf adds.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);
}

// One binary in two roles: the test runner, and the child that answers a single question on
// standard output. The application object comes first in both, and applicationFilePath in the
// runner depends on it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // This must stay ahead of qExec, whose own report would otherwise mix with the address on
    // standard output.
    if (qEnvironmentVariableIsSet(kPrintSupportEmail)) {
        std::printf("%s\n", qPrintable(wl_tovena::instance()->supportEmail()));
        return 0;
    }
    WhiteLabelTest test;
    // qExec returns the number of failed tests, so the process exits with 0 only if all of them
    // pass.
    return QTest::qExec(&test, argc, argv);
}

#include "whitelabelprofile.moc"
