// The sync controller's commands (share, view online, view shares, exclude) from the tray
// and from the Explorer link, played by the python link peer as the extension, the link's
// retry, and the share meta events of the notification stream.
#include "synccontrollerfixture.h"

#include "linkpeerprocess.h"
#include "pshelllink.h"
#include "sharedfoldermanager.h"

#include "desktop/desktop.h"
#include "notificationcenter.h"
#include "plog.h"
#include "traymessage.h"
#include "wl_tovena.h"

#include <QElapsedTimer>

using ctltest::Fixture;
using ctltest::kRemoteRoot;
using ctltest::kUser;
using PSync::PSyncManager;
using PSync::SharedFolder;

// A member of the test class, so not file-local.
class SyncCommandsOpener : public Platform::UrlOpener
{
public:
    // Grows by one entry per open() call, in call order. The opener is a single object shared by
    // the whole test class, so init() empties this list before each test.
    QList<QUrl> opened;
    // Records the URL and reports success, so the code under test takes the page as opened while
    // this opener starts no browser.
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
};

// QtTest runs init() and cleanup() around every data row, so each row gets its own fixture,
// controller and log. The opener is the exception: it is installed once in initTestCase() and
// lives as long as the test object.
class SyncCommandsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Fixture> f;
    // Made before the fixture and released after it, so it spans the whole life of the controller,
    // including what is logged while that is built and torn down.
    std::unique_ptr<plog::Capture> log;
    SyncCommandsOpener opener;

    // A borrowed pointer; the fixture keeps ownership. The tests call this after f->start(), and
    // the pointer must not be kept beyond cleanup().
    PSyncManager *c() const { return f->controller.get(); }
    // Goes through c() without a null check, so it needs a controller that exists and is
    // initialised.
    PSync::SharedFolderManager *shares() const { return c()->sharedFolders(); }

    // Builds both paths from one relative name so that the local and the remote side match: "Team"
    // gives Team below the local root and /anna/Pelto/Sync/Team. The result is a plain value; the
    // controller knows nothing of it until it is passed to addShare().
    SharedFolder share(const QString &id, const QString &relative, const QString &owner,
                       const QStringList &members) const
    {
        return SharedFolder(id, f->path(relative), f->remote(relative), owner, members);
    }

    // The next frame of that name; the frames before it are skipped.
    static QJsonObject nextNamed(linkpeertest::LinkPeer &peer, const QString &name)
    {
        // An empty frame ends the search. Skipped frames are consumed for good, so a test has to
        // ask for names in the order in which they arrive.
        for (QJsonObject frame = peer.nextFrame(); !frame.isEmpty(); frame = peer.nextFrame()) {
            if (frame.value(QStringLiteral("name")).toString() == name)
                return frame;
        }
        // The peer had nothing more to give. Callers notice it through isEmpty(), or because the
        // values they read from the empty object do not match.
        return QJsonObject();
    }

    // Serves the checks in which the number of log lines matters, such as the number of link
    // attempts, where contains() would be too weak.
    int count(const QString &text) const { return ctltest::linesWith(*log, text); }

private slots:
    void initTestCase()
    {
        testApplicationState();
        // QSignalSpy stores signal arguments as QVariants, so these types have to be known to the
        // meta-type system before a spy can record them and value() can read them back.
        qRegisterMetaType<PError::Error>("PError::Error");
        qRegisterMetaType<Pelto::TrayMessage>("Pelto::TrayMessage");
        // Many checks below look for log lines, so even the lowest level has to get through.
        plog::setLevel(plog::Level::Trace);
        // Passes a raw pointer to a member of this object. It stays installed for all tests and
        // must be taken back before the object dies.
        Platform::Desktop::setUrlOpener(&opener);
    }

    // Removes the pointer while the opener still exists; it would dangle once the test object is
    // destroyed.
    void cleanupTestCase() { Platform::Desktop::setUrlOpener(nullptr); }

    void init()
    {
        PNSettings *settings = ctltest::privateSettings();
        settings->setNotifyOnCompletedTransfer(true);
        // The state sits in a singleton and outlives the fixture. metaEventsAreFiltered() leaves
        // it at AuthBlocked in its credentials row, which would otherwise carry over into the next
        // test.
        Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthNormal);
        log = std::make_unique<plog::Capture>();
        // The opener is shared by the tests, so a page opened by an earlier row would be counted
        // here without this.
        opener.opened.clear();
        f = std::make_unique<Fixture>();
        // A failed check in init() keeps QtTest from running the test function, so the tests can
        // rely on a prepared fixture.
        QVERIFY(f->prepare());
    }

    void cleanup()
    {
        // The log has to be printed before it is released below, and a passing test prints
        // nothing.
        if (QTest::currentTestFailed()) {
            for (const QString &line : log->lines())
                qInfo().noquote() << line;
        }
        // The controller goes first because it may still log while it is destroyed; the capture
        // has to exist until then.
        f.reset();
        log.reset();
    }

    // Commands.

    void errorRecordText_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("sync") << 0 << "Error from Sync - Message m";
        QTest::newRow("sharer") << 1 << "Error from Sharer - Message m";
        // A code without a source name leaves the name empty, which is why two spaces stand before
        // the dash. The comparison is exact, so both have to stay.
        QTest::newRow("other") << 7 << "Error from  - Message m";
    }

    void errorRecordText()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        // Code 1 with the text "m" gives "Error from Sharer - Message m": the code selects the
        // name, and the message is appended unchanged.
        QCOMPARE(PError::Error(code, QStringLiteral("m")).toString(), text);
        QVERIFY(PError::Error().message.isEmpty());
    }

    void shareCommand_data()
    {
        QTest::addColumn<QStringList>("paths"); // relative to the sync root, or absolute
        QTest::addColumn<QString>("call");      // on the request client
        QTest::addColumn<QString>("error");     // of SyncError, code 1

        // The placeholder is filled twice. conflict.arg("%1/Team") gives "... in conflict with
        // %1/Team", and shareCommand() later puts the root in. The root cannot be used here, since
        // QtTest calls a _data function before init() has made a fixture for its rows.
        const QString conflict = QStringLiteral("The folder could not be shared. It is in conflict with %1");
        // Two paths are passed but a single call is expected, for Docs; Other is dropped without
        // an error.
        QTest::newRow("new share, first path only") << QStringList{"Docs", "Other"}
                                                    << "startShare %1/Docs /anna/Pelto/Sync/Docs" << "";
        // The path lies below Team, which is shared as s1, so the message names the enclosing
        // share and not the path that was asked for.
        QTest::newRow("inside a share") << QStringList{"Team/sub"} << "" << conflict.arg("%1/Team");
        // The reverse case: "a" is not shared itself but contains the share a/Inner, and that
        // inner folder is the one named.
        QTest::newRow("holding a share") << QStringList{"a"} << "" << conflict.arg("%1/a/Inner");
        // Asking to share a folder that is a share already is no conflict: the existing share is
        // shown by its id.
        QTest::newRow("already shared") << QStringList{"Team"} << "startViewShare s1" << "";
        // The empty string stands for the root, which shareCommand() replaces by f->root(). The
        // root is refused just like a path outside it.
        QTest::newRow("the root itself") << QStringList{""} << "" << "";
        QTest::newRow("outside the sync folder") << QStringList{"/etc"} << "" << "";
        // Guards the folder boundary. A text comparison that ignored the separator after the
        // root's name would take this sibling for a folder inside the root.
        QTest::newRow("sibling with the root's letters") << QStringList{"../Sync Root2/x"} << "" << "";
        // The path begins with the root and so passes a plain prefix test, but once its two ".."
        // sections are resolved it ends beside the root.
        QTest::newRow("dot-dot section") << QStringList{"Docs/../../x"} << "" << "";
        QTest::newRow("backslash") << QStringList{"Docs\\x"} << "" << "";
        // An empty list is dropped silently; shareCommand() expects no refusal line for it.
        QTest::newRow("no path") << QStringList{} << "" << "";
    }

    void shareCommand()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, call);
        QFETCH(QString, error);
        QVERIFY(f->start());
        QVERIFY(f->reachIdle());
        // Two shares surround the rows: Team, owned by bob with the user as member, and a/Inner,
        // owned by the user. The conflict rows depend on exactly these places.
        QVERIFY(shares()->addShare(share(QStringLiteral("s1"), QStringLiteral("Team"), QStringLiteral("bob"), {kUser})));
        QVERIFY(shares()->addShare(share(QStringLiteral("s2"), QStringLiteral("a/Inner"), kUser, {})));
        QStringList absolute;
        // Three forms are made absolute: a leading slash is kept, "../" is resolved against the
        // folder that holds the root, and the rest goes below the root. "../Sync Root2/x" loses
        // its two dots through mid(2) and becomes "/Sync Root2/x" behind the outer folder.
        for (const QString &path : paths) {
            if (path.startsWith(QLatin1Char('/')))
                absolute.append(path);
            else if (path.startsWith(QLatin1String("../")))
                absolute.append(f->dir.path() + path.mid(2));
            else
                absolute.append(path.isEmpty() ? f->root() : f->path(path));
        }
        // Starting up has already made calls on the client. They are dropped so that the list
        // compared below belongs to the command alone.
        f->requests->clear();
        QSignalSpy errors(c(), &PSyncManager::SyncError);

        c()->SharePathsRequest(absolute);
        // The call reaches the client asynchronously, so an expected one is waited for. Rows
        // without a placeholder pass through arg() with their text unchanged.
        if (!call.isEmpty())
            QTRY_COMPARE(f->requests->calls(), QStringList{call.arg(f->root())});
        // Gives a surplus call time to arrive. Without the pause, the rows that expect no call
        // would pass before a wrong one could show up.
        QTest::qWait(30);
        QCOMPARE(f->requests->calls(), call.isEmpty() ? QStringList() : QStringList{call.arg(f->root())});
        QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
        if (!error.isEmpty()) {
            const auto record = errors.first().first().value<PError::Error>();
            QCOMPARE(record.code, int(PError::Error::Sharer));
            QCOMPARE(record.message, error.arg(f->root()));
        }
        // A path that is refused leads neither to a call nor to SyncError, so the log line is the
        // one sign that it was turned down and not merely lost.
        if (call.isEmpty() && error.isEmpty() && !paths.isEmpty())
            QVERIFY(log->contains(QStringLiteral("refused for a path outside the sync folder")));
    }

    void shareCompleted_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QString>("webUrl");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<bool>("known"); // the share's notification came first
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("error");

        // Compared character by character with the message of SyncError, including the blank line
        // in the middle.
        const QString notOnServer = QStringLiteral(
            "The folder could not be shared. It has not yet been synchronized to the server.\n\nPlease try again later");
        // The server's page comes as a path on the web host; shareCompleted() expects it to be
        // opened as https, host and path joined.
        QTest::newRow("shared") << true << "/share/edit?uuid=s9" << "" << false << "/share/edit?uuid=s9" << "";
        // When the share is known already, the completed request must not add it a second time,
        // but the page is still opened.
        QTest::newRow("shared, notification first") << true << "/share/edit?uuid=s9" << "" << true
                                                    << "/share/edit?uuid=s9" << "";
        // In this row and the next two the share itself succeeded, so it is still registered; just
        // the page is refused.
        QTest::newRow("page on another host") << true << "https://elsewhere.example/share" << "" << false << "" << "";
        // It starts with a slash like a local path, but two slashes introduce a host in a URL, so
        // resolving it would leave the web host.
        QTest::newRow("host-relative page") << true << "//elsewhere.example/share" << "" << false << "" << "";
        QTest::newRow("other scheme") << true << "file:///etc/passwd" << "" << false << "" << "";
        // This exception name inside the server's text is turned into a message for the user. The
        // next row shows another failure text, which is logged without raising SyncError.
        QTest::newRow("not on the server yet")
            << false << "" << "Not found no.pelto.backup.errors.NoSuchPathException" << false << "" << notOnServer;
        QTest::newRow("already shared") << false << "" << "Already shared" << false << "" << "";
    }

    void shareCompleted()
    {
        QFETCH(bool, succeeded);
        QFETCH(QString, webUrl);
        QFETCH(QString, errorText);
        QFETCH(bool, known);
        QFETCH(QString, opened);
        QFETCH(QString, error);
        QVERIFY(f->start());
        QVERIFY(f->reachIdle());
        const SharedFolder docs = share(QStringLiteral("s9"), QStringLiteral("Docs"), kUser, {});
        if (known)
            QVERIFY(shares()->addShare(docs));
        QSignalSpy errors(c(), &PSyncManager::SyncError);

        // Filled as the request client would report it: the paths identify the folder, and shareId
        // is what the new share is registered under.
        PSync::PSyncShareRequest request;
        request.localPath = docs.localPath;
        request.remotePath = docs.remotePath;
        request.succeeded = succeeded;
        request.shareId = QStringLiteral("s9");
        request.webUrl = webUrl;
        request.errorText = errorText;
        ctltest::FakeRequests *requests = f->requests;
        // The emission is posted to the client's own thread, so the answer takes the same queued
        // way as a real one. The lambda holds a copy of the request and does not depend on this
        // stack frame.
        QMetaObject::invokeMethod(requests, [requests, request] { emit requests->shareRequestFinished(request); });
        // Waits for a line that marks the end of the handling: the page opened, the request
        // failed, or the page refused. Which one applies depends on the row.
        QTRY_VERIFY(log->contains(succeeded ? QStringLiteral("Opening ") : QStringLiteral("Unable to complete share request "))
                    || log->contains(QStringLiteral("Share page refused")));
        // Delivers what is still queued on this thread, so that the checks for things that must
        // not happen are not made too early.
        QCoreApplication::processEvents();

        const QString webHost = wl_tovena::instance()->webHost();
        if (opened.isEmpty()) {
            QVERIFY(opener.opened.isEmpty());
        } else {
            QCOMPARE(opener.opened.size(), 1);
            QCOMPARE(opener.opened.first(), QUrl(QStringLiteral("https://") + webHost + opened));
        }
        // Registration does not depend on the page. In the rows with a refused page the share
        // still exists afterwards, exactly once, with the user as its owner.
        if (succeeded) {
            QVERIFY(shares()->isSharedPath(docs.remotePath));
            QCOMPARE(shares()->shares().size(), 1);
            QCOMPARE(shares()->shareForPath(docs.remotePath).owner, kUser);
            // The line appears when this answer added the share; if the notification had come
            // first, there was nothing left to add.
            QCOMPARE(log->contains(QStringLiteral("Added share after completed share request!")), !known);
        } else {
            QVERIFY(!shares()->isSharedPath(docs.remotePath));
            QVERIFY(log->contains(QStringLiteral("Unable to complete share request %1").arg(errorText)));
        }
        QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
        if (!error.isEmpty()) {
            const auto record = errors.first().first().value<PError::Error>();
            QCOMPARE(record.code, 1);
            QCOMPARE(record.message, error);
        }
    }

    void viewCommands()
    {
        QVERIFY(f->start());
        QVERIFY(f->reachIdle());
        // The file has to exist on disk, which also creates a/b, because the two requests below
        // rely on telling a file from a folder.
        QVERIFY(ctltest::writeFile(f->path(QStringLiteral("a/b/f.txt"))));
        f->requests->clear();
        // For a file the folder holding it is opened, so a/b is expected. The second path is
        // ignored, as with sharing.
        c()->ViewOnlineRequest({f->path(QStringLiteral("a/b/f.txt")), f->path(QStringLiteral("x"))});
        c()->ViewOnlineRequest({f->path(QStringLiteral("a/b"))});
        // Outside the sync folder, so it leaves no entry in the list of calls below.
        c()->ViewOnlineRequest({QStringLiteral("/etc/passwd")});
        c()->GotViewSharesCommand();
        c()->GotViewShareCommand(share(QStringLiteral("s3"), QStringLiteral("T"), kUser, {}));
        // The first two entries are equal on purpose: one comes from the file, the other from its
        // folder. The exact list also shows that x and /etc/passwd caused no call.
        const QStringList expected{QStringLiteral("ViewPathOnline ") + f->remote(QStringLiteral("a/b")),
                                   QStringLiteral("ViewPathOnline ") + f->remote(QStringLiteral("a/b")),
                                   QStringLiteral("startViewShares"), QStringLiteral("startViewShare s3")};
        QTRY_COMPARE(f->requests->calls(), expected);
        QCOMPARE(count(QStringLiteral("woot. open online ") + f->remote(QStringLiteral("a/b"))), 2);
    }

    void excludeChangesNothing()
    {
        QVERIFY(f->start());
        QVERIFY(f->reachIdle());
        f->requests->clear();
        // The command is accepted and its paths are logged one by one, but it neither queues an
        // event nor reaches the request client.
        c()->GotExcludeCommand({f->path(QStringLiteral("a")), f->path(QStringLiteral("b"))});
        QVERIFY(log->contains(QStringLiteral("User wants to exclude the following paths")));
        QVERIFY(log->contains(QStringLiteral(" - ") + f->path(QStringLiteral("b"))));
        // Calls arrive asynchronously, so an unexpected one needs a moment to become visible. The
        // log lines above are there as soon as the command returns.
        QTest::qWait(30);
        QVERIFY(f->requests->calls().isEmpty());
        QVERIFY(f->events().isEmpty());
    }

    // The Explorer link.

    void explorerLinkGetsRootAndSharesAndIsRetried()
    {
        // Shortens the pause between link attempts for this test. It is set before f->start(),
        // while the seams can still influence the controller.
        f->seams.shellReconnectMs = 300;
        QVERIFY(f->start());
        QVERIFY(f->reachIdle());
        QVERIFY(shares()->addShare(share(QStringLiteral("s1"), QStringLiteral("Team"), QStringLiteral("bob"),
                                         {kUser, QStringLiteral("carl")})));

        // The extension starts after the program: the link's retry finds it, and it gets the
        // root and the shares.
        const QString linkFolder = f->seams.shellLink.linkFolder;
        // The peer's socket address is made from this folder, so the folder is prepared before the
        // peer starts.
        QVERIFY(PShell::prepareLinkFolder(linkFolder));
        linkpeertest::LinkPeer peer;
        QVERIFY(peer.start({QStringLiteral("--role"), QStringLiteral("extension"), QStringLiteral("--record"),
                            QStringLiteral("--socket"), PShell::linkAddress(PShell::kLinkPort, linkFolder)}));
        QVERIFY(!peer.next(QStringLiteral("connected")).isEmpty());
        // The root is read before the shares. nextNamed() throws away the frames it passes, so
        // asking in the other order could lose RootPaths.
        const QJsonObject roots = nextNamed(peer, QStringLiteral("RootPaths"));
        QCOMPARE(roots.value("payload").toObject().value("roots").toArray(), QJsonArray{f->root()});
        const QJsonObject first = nextNamed(peer, QStringLiteral("SharedFolderUpdate"));
        const QJsonArray folders = first.value("payload").toObject().value("folders").toArray();
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.at(0).toObject().value("path").toString(), f->path(QStringLiteral("Team")));
        // bob owns the share and the user is just a member, hence not "mine".
        QCOMPARE(folders.at(0).toObject().value("mine").toBool(), false);

        // A share added later reaches it as a new update, ordered by local path.
        QVERIFY(shares()->addShare(share(QStringLiteral("s2"), QStringLiteral("Mine"), kUser, {})));
        // The update carries the whole list again and not just the new share. Mine comes before
        // Team although it was added later, since the order is by path and not by time or id.
        const QJsonArray both =
            nextNamed(peer, QStringLiteral("SharedFolderUpdate")).value("payload").toObject().value("folders").toArray();
        QCOMPARE(both.size(), 2);
        QCOMPARE(both.at(0).toObject().value("path").toString(), f->path(QStringLiteral("Mine")));
        QCOMPARE(both.at(0).toObject().value("mine").toBool(), true);

        // The extension's commands reach the controller.
        f->requests->clear();
        // Three commands go out in one message with rising sequence numbers. The codes are cast to
        // double because that is how JSON holds numbers.
        peer.send({{"op", "send"},
                   {"frames", QJsonArray{QJsonObject{{"type", "UserCommandMessage"}, {"seq", 7},
                                                     {"code", double(PShell::ShareCommand)},
                                                     {"paths", QJsonArray{f->path(QStringLiteral("Docs"))}}},
                                         QJsonObject{{"type", "UserCommandMessage"}, {"seq", 8},
                                                     {"code", double(PShell::ViewCommand)},
                                                     {"paths", QJsonArray{f->path(QStringLiteral("Team"))}}},
                                         QJsonObject{{"type", "UserCommandMessage"}, {"seq", 9},
                                                     {"code", double(PShell::ExcludeCommand)},
                                                     {"paths", QJsonArray{f->path(QStringLiteral("Docs"))}}}}}});
        // Two calls for three commands: the exclude command causes no request, so it is looked for
        // in the log instead.
        QTRY_COMPARE(f->requests->calls(),
                 (QStringList{QStringLiteral("startShare %1 %2").arg(f->path("Docs"), f->remote("Docs")),
                              QStringLiteral("ViewPathOnline ") + f->remote(QStringLiteral("Team"))}));
        QTRY_VERIFY(log->contains(QStringLiteral("User wants to exclude the following paths")));

        // The extension goes away and comes back: the link is asked again after the pause.
        peer.send({{"op", "close"}});
        // The clock starts after the close is confirmed, so that the time of the closing itself is
        // not counted as part of the pause.
        QVERIFY(!peer.next(QStringLiteral("closed")).isEmpty());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!peer.next(QStringLiteral("connected")).isEmpty());
        // The pause is 300 ms. It may have begun a little before the clock did, so 250 ms is
        // accepted as the lower limit.
        QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
        // A new connection starts from nothing: the root is sent again, without anything having
        // changed on the controller's side.
        QVERIFY(!nextNamed(peer, QStringLiteral("RootPaths")).isEmpty());
    }

    void missingExtensionIsAskedForEverySecond()
    {
        // Uses the program's own pause, because the real pace is what this test measures.
        f->seams.shellReconnectMs = PSyncManager::kShellReconnectMs;
        QVERIFY(f->start());
        QElapsedTimer clock;
        clock.start();
        c()->startRunning();
        // The ten seconds merely bound a slow machine. The pace is checked by the lower limit that
        // follows: two pauses of 1000 ms make 2000 ms, and 1900 leaves 100 ms of tolerance.
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("Connecting to SHELL")), 3, 10000);
        // One attempt a second: the third comes two pauses after the first.
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    }

    // Share meta events.

    void metaEvent_data()
    {
        QTest::addColumn<QString>("before");  // none, mine (anna owns, carl member), theirs (bob owns)
        QTest::addColumn<QString>("subType");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("after"); // shared afterwards: the members; "-" when not shared
        QTest::addColumn<QString>("line");

        // The text of a queued event that deletes the local Team folder. It is expected in the
        // rows where the user loses access to someone else's share.
        const QString team = QStringLiteral("RDELE : /anna/Pelto/Sync/Team");
        // The owner keeps the folder, so no delete is queued and the message has no second text.
        // The trailing space in the title is part of the comparison.
        QTest::newRow("unshare, owner") << "mine" << "UNSHARE_SHARED_FOLDER" << "anna" << QStringList{}
                                        << "Team is no longer shared " << "" << "-" << "";
        QTest::newRow("unshare, member") << "theirs" << "UNSHARE_SHARED_FOLDER" << "bob" << QStringList{team}
                                         << "Team is no longer shared"
                                         << "The folder will be removed from your computer" << "-" << "";
        QTest::newRow("unshare, unknown") << "none" << "UNSHARE_SHARED_FOLDER" << "bob" << QStringList{} << "" << ""
                                          << "-" << "";
        // An empty "after" means shared without members, which differs from "-", not shared at
        // all.
        QTest::newRow("init share") << "none" << "INIT_SHARE_FOLDER" << "anna" << QStringList{} << "Team is now shared"
                                    << "" << "" << "";
        // A share that is known already keeps its member carl and gives no message; the event does
        // not overwrite it.
        QTest::newRow("init share, known") << "mine" << "INIT_SHARE_FOLDER" << "anna" << QStringList{} << "" << ""
                                           << "carl" << "";
        QTest::newRow("left, the user") << "theirs" << "LEAVE_SHARE_FOLDER" << "anna" << QStringList{team}
                                        << "Team is no longer shared" << "The folder will be removed from you computer"
                                        << "-" << "";
        // carl was the single other member, so the list becomes empty, but the folder remains a
        // share.
        QTest::newRow("left, a member") << "mine" << "LEAVE_SHARE_FOLDER" << "carl" << QStringList{}
                                        << "carl left the shared folder Team" << "" << "" << "";
        QTest::newRow("left, unknown") << "none" << "LEAVE_SHARE_FOLDER" << "carl" << QStringList{} << "" << "" << "-"
                                       << "Unable to remove member from shared folder as the folder is not shared.";
        // The new member is appended to the existing ones, so carl comes before dave.
        QTest::newRow("added, a new member") << "mine" << "ACCEPT_SHARE_FOLDER_INVITE" << "dave" << QStringList{}
                                             << "dave joined Team" << "" << "carl,dave" << "";
        QTest::newRow("added, a member already") << "mine" << "ACCEPT_SHARE_FOLDER_INVITE" << "carl" << QStringList{}
                                                 << "" << "" << "carl"
                                                 << "Unable to add member to shared folder /anna/Pelto/Sync/Team. "
                                                    "Already a member carl";
        // Joining queues a restore that fetches the folder. The placeholder is the local root, put
        // in by metaEvent(), and the members come from the notification's extra values.
        QTest::newRow("added, the user to a new share")
            << "none" << "ACCEPT_SHARE_FOLDER_INVITE" << "anna" << QStringList{"Restore : /anna/Pelto/Sync/Team >> %1/Team >> /"}
            << "New shared folder Team" << "You just joined the shared folder Team" << "anna,carl" << "";
        QTest::newRow("added, another to an unknown share")
            << "none" << "ACCEPT_SHARE_FOLDER_INVITE" << "dave" << QStringList{} << "" << "" << "-"
            << "Unable to add member to shared folder as the folder is not shared.";
        // Being removed by the owner deletes the local folder just as leaving does; the title
        // alone differs.
        QTest::newRow("removed, the user") << "theirs" << "OWNER_REMOVED_MEMBER" << "anna" << QStringList{team}
                                           << "Team is no longer shared with you"
                                           << "The folder will be removed from you computer" << "-" << "";
        QTest::newRow("removed, the user, unknown") << "none" << "OWNER_REMOVED_MEMBER" << "anna" << QStringList{}
                                                    << "" << "" << "-"
                                                    << "Unable to leave shared folder /anna/Pelto/Sync/Team";
        QTest::newRow("removed, a member") << "mine" << "OWNER_REMOVED_MEMBER" << "carl" << QStringList{}
                                           << "carl left Team" << "" << "" << "";
        // Removing somebody who is not on the list changes nothing and shows nothing.
        QTest::newRow("removed, not a member") << "mine" << "OWNER_REMOVED_MEMBER" << "dave" << QStringList{} << ""
                                               << "" << "carl" << "";
        QTest::newRow("removed, unknown, another") << "none" << "OWNER_REMOVED_MEMBER" << "dave" << QStringList{}
                                                   << "" << "" << "-" << "";
    }

    void metaEvent()
    {
        QFETCH(QString, before);
        QFETCH(QString, subType);
        QFETCH(QString, actor);
        QFETCH(QStringList, events);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, after);
        QFETCH(QString, line);
        QVERIFY(f->start());
        QVERIFY(f->reachIdle());
        const QString teamRemote = f->remote(QStringLiteral("Team"));
        if (before == QLatin1String("mine"))
            QVERIFY(shares()->addShare(share(QStringLiteral("s1"), QStringLiteral("Team"), kUser, {QStringLiteral("carl")})));
        else if (before == QLatin1String("theirs"))
            QVERIFY(shares()->addShare(share(QStringLiteral("s1"), QStringLiteral("Team"), QStringLiteral("bob"),
                                             {kUser, QStringLiteral("carl")})));
        // Adding a share leaves a dotfile in the local folder. Its presence is compared before and
        // after the event as the visible trace of the share on disk.
        const QString dotfile = PSync::shareDotfilePath(f->path(QStringLiteral("Team")));
        QCOMPARE(QFileInfo::exists(dotfile), before != QLatin1String("none"));
        // Installed after the shares are set up, so it counts just the messages caused by the
        // event.
        QSignalSpy tray(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::NewTrayMessage);

        const QString uuid = f->ids.next();
        // The same extra values go with each row, but they matter where a new share is built from
        // an accepted invite. The trailing comma in the members must not produce an empty member.
        const QVariantMap extra{{QStringLiteral("shareId"), QStringLiteral("s1")},
                                {QStringLiteral("owner"), QStringLiteral("bob")},
                                {QStringLiteral("members"), QStringLiteral("anna,carl,")}};
        const PNote::PNotification notification = ctltest::metaEvent(subType, uuid, teamRemote, actor, extra);
        // The notification is delivered twice with one uuid. The later checks for one message and
        // one set of events fail if the second delivery is handled too.
        c()->gotMetaEvent(notification);
        // Once per uuid.
        c()->gotMetaEvent(notification);

        QStringList got;
        // Whether an event runs or still waits does not matter here, so the eight characters of
        // "running " are cut off before comparing.
        for (const QString &event : f->events())
            got.append(event.startsWith(QLatin1String("running ")) ? event.mid(8) : event);
        for (QString &event : events)
            event.replace(QLatin1String("%1"), f->root());
        QCOMPARE(got, events);
        // The queued event takes over the uuid of the notification that caused it.
        if (!events.isEmpty())
            QCOMPARE(f->queue()->currentEvent()->uuid(), QUuid(uuid));
        QCOMPARE(tray.size(), title.isEmpty() ? 0 : 1);
        if (!title.isEmpty()) {
            const auto message = tray.first().first().value<Pelto::TrayMessage>();
            QCOMPARE(message.title(), title);
            QCOMPARE(message.text(), text);
        }
        QCOMPARE(shares()->isSharedPath(teamRemote), after != QLatin1String("-"));
        if (after != QLatin1String("-")) {
            const SharedFolder now = shares()->shareForPath(teamRemote);
            // SkipEmptyParts turns an empty "after" into an empty list; a plain split would give a
            // list with one empty name.
            QCOMPARE(now.members(), after.split(QLatin1Char(','), Qt::SkipEmptyParts));
            QCOMPARE(now.shareId, QStringLiteral("s1"));
            QVERIFY(QFileInfo::exists(dotfile));
        }
        // The owner is the acting user, even though the extra values name bob. For an accepted
        // invite the owner does come from those values, as checked next.
        if (subType == QLatin1String("INIT_SHARE_FOLDER") && before == QLatin1String("none"))
            QCOMPARE(shares()->shareForPath(teamRemote).owner, kUser);
        if (subType == QLatin1String("ACCEPT_SHARE_FOLDER_INVITE") && before == QLatin1String("none") && actor == kUser)
            QCOMPARE(shares()->shareForPath(teamRemote).owner, QStringLiteral("bob"));
        // Unsharing one's own folder removes the mark of the share but not the folder with its
        // contents.
        if (before == QLatin1String("mine") && subType == QLatin1String("UNSHARE_SHARED_FOLDER")) {
            // The owner's folder stays as an ordinary folder.
            QTRY_VERIFY(!QFileInfo::exists(dotfile));
            QVERIFY(QFileInfo(f->path(QStringLiteral("Team"))).isDir());
        }
        if (!line.isEmpty())
            QVERIFY2(log->contains(line), qPrintable(line));
    }

    void metaEventsAreFiltered_data()
    {
        // Each value names one condition that metaEventsAreFiltered() sets up; "null" is the one
        // handled by its last branch.
        QTest::addColumn<QString>("when");
        QTest::newRow("path event with the same uuid") << "same uuid";
        QTest::newRow("waiting for credentials") << "credentials";
        QTest::newRow("outside the sync folder") << "outside";
        QTest::newRow("the sync root itself") << "root";
        QTest::newRow("dot-dot section") << "dot-dot";
        QTest::newRow("null uuid") << "null";
    }

    void metaEventsAreFiltered()
    {
        QFETCH(QString, when);
        QVERIFY(f->start());
        QVERIFY(f->reachIdle());
        QString uuid = f->ids.next();
        QString path = f->remote(QStringLiteral("Team"));
        if (when == QLatin1String("same uuid")) {
            // The uuid is used up by an ordinary path event first. That event is finished so that
            // the queue is empty and the check for no events can mean the meta event alone.
            c()->gotRemotePathEvent(ctltest::pathEvent(PNote::FolderCreated, uuid, f->remote(QStringLiteral("x"))));
            QVERIFY(f->finishRunning(true));
        } else if (when == QLatin1String("credentials")) {
            // An event has to be running so that its failure, while the login is blocked, makes
            // the controller wait for credentials.
            c()->shouldConfirm(PNote::Subscription());
            Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthBlocked);
            QVERIFY(f->finishRunning(false));
            QVERIFY(c()->isWaitingForCredentials());
        } else if (when == QLatin1String("outside")) {
            // A sibling of the sync root on the server: the same user and parent, but outside the
            // synchronised part.
            path = QStringLiteral("/anna/Pelto/Other/Team");
        } else if (when == QLatin1String("root")) {
            path = kRemoteRoot;
        } else if (when == QLatin1String("dot-dot")) {
            // Four ".." sections against the three of /anna/Pelto/Sync lead above the root of the
            // server path, so this would resolve to /tmp/Team.
            path = f->remote(QStringLiteral("../../../../tmp/Team"));
        } else {
            uuid.clear();
        }
        QSignalSpy tray(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::NewTrayMessage);
        // An invite accepted by the user, which metaEvent() shows to create a share and a restore.
        // That neither happens here is therefore due to the condition set up above.
        c()->gotMetaEvent(ctltest::metaEvent(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"), uuid, path, kUser,
                                             {{QStringLiteral("shareId"), QStringLiteral("s1")},
                                              {QStringLiteral("owner"), QStringLiteral("bob")}}));
        QVERIFY(f->events().isEmpty());
        QVERIFY(shares()->shares().isEmpty());
        QCOMPARE(tray.size(), 0);
        // Just the refused paths are logged this way; the other three cases are dropped without
        // this line.
        if (when == QLatin1String("outside") || when == QLatin1String("root") || when == QLatin1String("dot-dot"))
            QVERIFY(log->contains(QStringLiteral("Share path refused")));
    }

    void leavingAShareDropsItsDownloads()
    {
        QVERIFY(f->start());
        QVERIFY(f->reachIdle());
        QVERIFY(shares()->addShare(share(QStringLiteral("s1"), QStringLiteral("Team"), QStringLiteral("bob"), {kUser})));
        // A delete runs; a download waits with a file in the share and one outside.
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Deleted, f->ids.next(), f->remote(QStringLiteral("old"))));
        // The two uploads are gathered in one download event, since the delete is still running
        // and the download waits. That makes it possible to drop a single file from it.
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Uploaded, f->ids.next(), f->remote(QStringLiteral("Team/a.txt"))));
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Uploaded, f->ids.next(), f->remote(QStringLiteral("b.txt"))));
        // Position 0 is the running delete, so the waiting download is at 1, with both files
        // counted.
        QCOMPARE(f->events().at(1), QStringLiteral("Download - 0 / 2 files downloaded"));
        c()->gotMetaEvent(ctltest::metaEvent(QStringLiteral("OWNER_REMOVED_MEMBER"), f->ids.next(),
                                             f->remote(QStringLiteral("Team")), kUser));
        // Team/a.txt is taken out of the waiting download, whose total falls from 2 to 1, and
        // b.txt stays. The delete of the share's folder is queued behind it, and the running event
        // is left alone.
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running RDELE : ") + f->remote(QStringLiteral("old")),
                                           QStringLiteral("Download - 0 / 1 files downloaded"),
                                           QStringLiteral("RDELE : ") + f->remote(QStringLiteral("Team"))}));
    }
};

// Runs with a QCoreApplication: timers and queued signals work, but no display is needed. The moc
// output is included at the end because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SyncCommandsTest)
#include "synccommands.moc"
