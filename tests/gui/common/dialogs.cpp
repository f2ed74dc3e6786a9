// The dialog seam: the real message box and folder chooser run modally and answer what the
// user did, a stop request closes them, and the current instance is what was installed.
#include "dialogs.h"

#include "fakedialogs.h"
#include "testtmp.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Runs the action on the modal dialog once it is open.
template <typename Dialog>
void whenOpen(std::function<void(Dialog *)> action)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            action(dialog);
        }
    });
    poll->start(5);
}

Pelto::MessageBoxRequest threeButtons()
{
    Pelto::MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.title = QStringLiteral("Title");
    request.text = QStringLiteral("Text");
    request.informativeText = QStringLiteral("More");
    request.buttons = QStringList{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")};
    request.defaultButton = 1;
    return request;
}

}

class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Pelto::ControllerDialogs::setCurrent(nullptr); }

    void boxAnswersTheButtonsIndex_data();
    void boxAnswersTheButtonsIndex();
    void stopClosesTheOpenBox();
    void plainTextBoxShowsMarkupAsTyped();
    void chooserAnswersTheFolder_data();
    void chooserAnswersTheFolder();
    void stopClosesTheOpenChooser();
    void currentIsWhatWasInstalled();
};

void DialogsTest::boxAnswersTheButtonsIndex_data()
{
    QTest::addColumn<QString>("pressed"); // a button's text, or "return" for the default
    QTest::addColumn<int>("answer");
    QTest::newRow("first") << "One" << 0;
    QTest::newRow("last") << "Three" << 2;
    QTest::newRow("default by return") << "return" << 1;
}

// Would catch buttons added out of order, the default not set, or the answer taken from
// the box's own result code instead of the button.
void DialogsTest::boxAnswersTheButtonsIndex()
{
    QFETCH(QString, pressed);
    QFETCH(int, answer);
    QString seen;
    whenOpen<QMessageBox>([&](QMessageBox *box) {
        seen = QStringList{box->windowTitle(), box->text(), box->informativeText(),
                           QString::number(int(box->icon()))}.join(QLatin1Char('|'));
        if (pressed == QLatin1String("return")) {
            QTest::keyClick(box, Qt::Key_Return);
            return;
        }
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == pressed)
                button->click();
        }
    });
    Pelto::MessageBoxDialogs dialogs;
    QCOMPARE(dialogs.ask(threeButtons()), answer);
    QCOMPARE(seen, QStringLiteral("Title|Text|More|%1").arg(int(QMessageBox::Warning)));
}

void DialogsTest::stopClosesTheOpenBox()
{
    Pelto::MessageBoxDialogs dialogs;
    whenOpen<QMessageBox>([&](QMessageBox *) { dialogs.cancelAll(); });
    QCOMPARE(dialogs.ask(threeButtons()), -1);
    QVERIFY(!QApplication::activeModalWidget());
}

// Would catch a service's message read as markup in the informative text (QMessageBox gives
// its text format to the main text only), or the asked width not applied.
void DialogsTest::plainTextBoxShowsMarkupAsTyped()
{
    Pelto::MessageBoxRequest request = threeButtons();
    request.text = QStringLiteral("<b>Network</b>");
    request.informativeText = QStringLiteral("<a href=\"x\">Storage</a> is down");
    request.textFormat = Qt::PlainText;
    request.minimumWidth = 800;
    QStringList formats;
    int width = 0;
    whenOpen<QMessageBox>([&](QMessageBox *box) {
        for (const char *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
            auto *label = box->findChild<QLabel *>(QLatin1String(name));
            formats << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(label ? int(label->textFormat()) : -1);
        }
        width = box->width();
        box->buttons().first()->click();
    });
    Pelto::MessageBoxDialogs dialogs;
    QCOMPARE(dialogs.ask(request), 0);
    QCOMPARE(formats, (QStringList{QStringLiteral("qt_msgbox_label %1").arg(int(Qt::PlainText)),
                                   QStringLiteral("qt_msgbox_informativelabel %1").arg(int(Qt::PlainText))}));
    QVERIFY(width >= 800);
}

void DialogsTest::chooserAnswersTheFolder_data()
{
    QTest::addColumn<QString>("chosen"); // below the test folder; empty: cancelled
    QTest::newRow("folder") << "real";
    QTest::newRow("link kept as chosen") << "link";
    QTest::newRow("cancelled") << "";
}

// Would catch a chooser that resolves links (the folder the user picked is not the one
// answered), that offers files, or that answers a path when cancelled.
void DialogsTest::chooserAnswersTheFolder()
{
    QFETCH(QString, chosen);
    QTemporaryDir root(testTempRoot() + QStringLiteral("/chooser XXXXXX"));
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("real")));
    QVERIFY(QFile::link(root.path() + QStringLiteral("/real"), root.path() + QStringLiteral("/link")));

    QString seen;
    whenOpen<QFileDialog>([&](QFileDialog *chooser) {
        seen = QStringList{chooser->windowTitle(), chooser->directory().absolutePath(),
                           QString::number(int(chooser->fileMode())), QString::number(int(chooser->options()))}
                   .join(QLatin1Char('|'));
        if (chosen.isEmpty()) {
            chooser->reject();
            return;
        }
        chooser->setDirectory(root.path() + QLatin1Char('/') + chosen);
        QMetaObject::invokeMethod(chooser, "accept");
    });
    Pelto::FolderRequest request;
    request.title = QStringLiteral("Pick one");
    request.startFolder = root.path();
    Pelto::MessageBoxDialogs dialogs;
    const QString answer = dialogs.chooseFolder(request);
    QCOMPARE(seen, QStringList({QStringLiteral("Pick one"), root.path(), QString::number(int(QFileDialog::Directory)),
                                QString::number(int(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks))})
                       .join(QLatin1Char('|')));
    QCOMPARE(answer, chosen.isEmpty() ? QString() : root.path() + QLatin1Char('/') + chosen);
}

void DialogsTest::stopClosesTheOpenChooser()
{
    Pelto::MessageBoxDialogs dialogs;
    whenOpen<QFileDialog>([&](QFileDialog *) { dialogs.cancelAll(); });
    Pelto::FolderRequest request;
    request.startFolder = testTempRoot();
    QCOMPARE(dialogs.chooseFolder(request), QString());
    QVERIFY(!QApplication::activeModalWidget());
}

// Would catch windows asking something else than the installed dialogs, or a gap with
// nothing to ask when none is installed.
void DialogsTest::currentIsWhatWasInstalled()
{
    QVERIFY(dynamic_cast<Pelto::MessageBoxDialogs *>(Pelto::ControllerDialogs::current().get()));

    const std::shared_ptr<FakeDialogs> fake = FakeDialogs::install();
    fake->answers = {2};
    fake->folderAnswers = QStringList{QStringLiteral("/chosen")};
    QCOMPARE(Pelto::ControllerDialogs::current()->ask(threeButtons()), 2);
    QCOMPARE(Pelto::ControllerDialogs::current()->ask(threeButtons()), -1);
    Pelto::FolderRequest request;
    request.title = QStringLiteral("Folder");
    QCOMPARE(Pelto::ControllerDialogs::current()->chooseFolder(request), QStringLiteral("/chosen"));
    QCOMPARE(Pelto::ControllerDialogs::current()->chooseFolder(request), QString());
    QCOMPARE(fake->requests.size(), 2);
    QCOMPARE(fake->folderRequests.size(), 2);
    QCOMPARE(fake->folderRequests.first().title, QStringLiteral("Folder"));

    const std::shared_ptr<Pelto::ControllerDialogs> previous = Pelto::ControllerDialogs::setCurrent(nullptr);
    QCOMPARE(previous, std::shared_ptr<Pelto::ControllerDialogs>(fake));
    QVERIFY(dynamic_cast<Pelto::MessageBoxDialogs *>(Pelto::ControllerDialogs::current().get()));
}

QTEST_MAIN(DialogsTest)
#include "dialogs.moc"
