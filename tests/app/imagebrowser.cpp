// Pictures of the remote archive with the controller in process against the local service:
// the start-up drops a cache of an older version once and keeps the cache from then on.
// The engine components can be made once per process, so each case runs in a child process
// of its own (see main).
#include "childcases.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "imagecache.h"
#include "imageloader.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "systemutils.h"

#include "localservice.h"
#include "plog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo pass");
constexpr int kWaitMs = 30000;
constexpr char kCacheVersion[] = "2.2.1.102";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}

class ImageBrowserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void startUpDropsAnOlderCacheOnce();
    void startUpKeepsTheCacheOfThisVersion();

private:
    // init() and start() as the program runs them; `beforeStart` runs between the two, once
    // the data folder is there.
    void startController(const std::function<void()> &beforeStart = {});
    QString cacheFolder() const { return dataFolderPath() + QStringLiteral("/THUMBCACHE"); }

    LocalService m_service;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
};

void ImageBrowserTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword));
    QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                      "<?xml version=\"1.0\"?>\n<versions><pc><number>3.0.21.201</number></pc></versions>\n"));
    QVERIFY(setUpClientFor(m_service, kUser, kPassword));
}

void ImageBrowserTest::startController(const std::function<void()> &beforeStart)
{
    m_dialogs = std::make_shared<FakeDialogs>();
    m_controller = makeServiceController(m_dialogs, m_service, m_tokens, [this](PFTP::UpdateTask *update) {
        update->updater()->setVersionsUrl(QUrl(m_service.origin() + QStringLiteral("/download/versions.xml")));
    });
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    if (beforeStart)
        beforeStart();
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
}

// Would catch a purge that runs at every start (the cache never lasting) or never.
void ImageBrowserTest::startUpDropsAnOlderCacheOnce()
{
    const QString stale = QStringLiteral("/cS/aa/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    QVERIFY(!PNSettings::instance()->hasPurgedCacheForVersion(QLatin1String(kCacheVersion)));
    startController([&] {
        QVERIFY(writeFile(cacheFolder() + stale, "old picture"));
        QVERIFY(writeFile(cacheFolder() + QStringLiteral("/s"), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"));
    });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!QFileInfo::exists(cacheFolder()));
    QVERIFY(PNSettings::instance()->hasPurgedCacheForVersion(QLatin1String(kCacheVersion)));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
}

void ImageBrowserTest::startUpKeepsTheCacheOfThisVersion()
{
    const QString md5 = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    PNSettings::instance()->setHasPurgedCacheForVersion(QLatin1String(kCacheVersion));
    startController([&] {
        QVERIFY(writeFile(cacheFolder() + QStringLiteral("/cS/bb/") + md5, "kept picture"));
        QVERIFY(writeFile(cacheFolder() + QStringLiteral("/s"), md5.toLatin1() + '\n'));
    });
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    QVERIFY(ImageLoader::ensureInstance()->isCached(md5, ImageLoader::SmallThumbnail));
    QFile kept(cacheFolder() + QStringLiteral("/cS/bb/") + md5);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("kept picture"));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return runEachCaseInAChild<ImageBrowserTest>(argc, argv, kWaitMs);
}

#include "imagebrowser.moc"
