// The tray as a desktop's tray host sees it: a StatusNotifierItem on a private session bus,
// registered with a watcher the test plays, its tool tip and its exported menu read with
// dbus-send, and registered again when the host restarts. Runs on a desktop of its own
// (an X server and a session bus of its own).
#include "pnsystemtray.h"

#include "sniwatcher.h"
#include "trayfixture.h"

#include "plog.h"

#include <QtTest>

#include <memory>

using TrayFixture::account;
using TrayFixture::kGiB;

class TraySniTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void itemRegistersWithTheHost();
    void toolTipHoldsAccountLineAndStatus();
    void exportedMenuListsTheEntries();
    void restartedHostGetsTheItemAgain();

private:
    QString item() const { return m_watcher.registrations().value(0); }

    SniWatcher m_watcher;
    std::unique_ptr<PNSystemTray> m_tray;
};

void TraySniTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("no private session bus: run through tests/common/run-on-desktop.sh");
    Pelto::ApplicationState *state = TrayFixture::setUpProcess();
    plog::setLevel(plog::Level::Trace);
    TrayFixture::freshSettings(true);
    // The host is there before the first tray icon: Qt decides once for the process.
    QVERIFY(m_watcher.start());

    m_tray = std::make_unique<PNSystemTray>();
    emit state->AccountInfoChanged(account(100 * kGiB, 25 * kGiB));
    emit state->NetConnected();
    emit state->StartedSynching();
    emit state->StoppedSynching();
    m_tray->receiveLinks([] {
        QXmlStreamReader reader(QByteArray("<links><faqLink>https://help.example/faq</faqLink>"
                                           "<forumLink>https://help.example/forum</forumLink></links>"));
        return PeltoLinks::readXml(&reader);
    }());
    m_tray->show();
}

void TraySniTest::cleanupTestCase()
{
    m_tray.reset();
    m_watcher.stop();
}

// Would catch a tray that falls back to the old embedding protocol although a host is
// registered, so that no current desktop shows it.
void TraySniTest::itemRegistersWithTheHost()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.registrations().size(), 1, 10000);
    QVERIFY2(item().startsWith(QLatin1String("org.kde.StatusNotifierItem-")), qPrintable(item()));
}

// Would catch a tool tip that stays in the tray object and never reaches the host.
void TraySniTest::toolTipHoldsAccountLineAndStatus()
{
    QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), 10000);
    QCOMPARE(m_tray->toolTip(),
             QStringLiteral("pnsystray.connection.connected.limited.used_100_25\nAll is good :)"));
    const QString reply = dbusSend({QStringLiteral("--dest=") + item(), QStringLiteral("/StatusNotifierItem"),
                                    QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    QStringLiteral("string:org.kde.StatusNotifierItem"), QStringLiteral("string:ToolTip")});
    QVERIFY2(reply.contains(QStringLiteral("pnsystray.connection.connected.limited.used_100_25")), qPrintable(reply));
    QVERIFY2(reply.contains(QStringLiteral("All is good :)")), qPrintable(reply));
}

// Would catch a menu the host cannot show: entries, submenus or partner links missing from
// the exported layout.
void TraySniTest::exportedMenuListsTheEntries()
{
    QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), 10000);
    const QString reply = dbusSend({QStringLiteral("--dest=") + item(), QStringLiteral("/MenuBar"),
                                    QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
                                    QStringLiteral("int32:-1"), QStringLiteral("array:string:")});
    QVERIFY(!reply.isEmpty());
    QStringList expected;
    for (QAction *action : m_tray->contextMenu()->actions()) {
        if (action->isSeparator())
            continue;
        expected << (action->menu() ? action->menu()->title() : action->text());
        if (action->menu()) {
            for (QAction *inner : action->menu()->actions())
                expected << inner->text();
        }
    }
    QVERIFY(expected.contains(QStringLiteral("pnsystray.support.forum")));
    QVERIFY(expected.contains(QStringLiteral("pnsystray.quit")));
    for (const QString &text : expected)
        QVERIFY2(reply.contains(QLatin1Char('"') + text + QLatin1Char('"')), qPrintable(text + QStringLiteral(" in\n") + reply));
}

// Would catch an icon lost for good when the desktop's tray host restarts.
void TraySniTest::restartedHostGetsTheItemAgain()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.registrations().size(), 1, 10000);
    m_watcher.stop();
    QVERIFY(m_watcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher.registrations().size() >= 2, 10000);
    QVERIFY(m_watcher.registrations().last().startsWith(QLatin1String("org.kde.StatusNotifierItem-")));
    QVERIFY(m_tray->isVisible());
}

QTEST_MAIN(TraySniTest)
#include "traysni.moc"
