// The exclusion dialog on a tree of temporary folders, two of which stand in for the drives:
// the process-wide exclusion set, the check states of the tree model as one table, the pending
// lists and the apply bar driven through the real widgets (clicks on check boxes, Space, double
// clicks, the buttons), the drive level, and apply against a real db/main.db read by the
// sqlite3 command line and through to the backup-folder list model.
#include "pexcludelist.h"
#include "pexcludewidget.h"
#include "pfilesystemitem.h"
#include "pfilesystemmodel.h"
#include "pfilesystemproxymodel.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"

#include "excludelist.h"
#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "appstatefixture.h"
#include "dbfixture.h"
#include "screenshot.h"
#include "settingsfixture.h"
#include "testtmp.h"

#include "plog.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {

// The tree below the first drive; "/" ends a folder.
const char *const kTree[] = {
    "System Volume Information/", "$RECYCLE.BIN/", "Recovery/", "readme.txt",
    "Users/System Volume Information/", "Users/anna/Documents/Letters/2024/", "Users/anna/Documents/notes.txt",
    "Users/anna/Pictures/raw/", "Users/anna/Pictures/a.jpg", "Users/anna/Music/",
};

enum Check { NoCheckBox = -1 };

// The rows' names below an index, in order.
QStringList rowNames(const QAbstractItemModel *model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(parent); ++row)
        names << model->index(row, 0, parent).data().toString();
    return names;
}

// As the system delivers a double click: press, release, double click, release.
void doubleClick(QAbstractItemView *view, const QPoint &at)
{
    QWidget *viewport = view->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The check state of every entry read so far, by path.
QHash<QString, QVariant> checkStatesOf(const PFileSystemModel &model)
{
    QHash<QString, QVariant> states;
    QVector<QModelIndex> open{QModelIndex()};
    while (!open.isEmpty()) {
        const QModelIndex parent = open.takeLast();
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            states.insert(model.pathOf(index), index.data(Qt::CheckStateRole));
            open.append(index);
        }
    }
    return states;
}

// A dataChanged in the spy covers the index's check box.
bool announced(const QSignalSpy &changes, const QModelIndex &index)
{
    for (const QList<QVariant> &change : changes) {
        const QModelIndex first = change.at(0).toModelIndex();
        const QModelIndex last = change.at(1).toModelIndex();
        const QVector<int> roles = change.at(2).value<QVector<int>>();
        if (first.parent() == index.parent() && first.row() <= index.row() && index.row() <= last.row()
            && first.column() <= 0 && 0 <= last.column() && (roles.isEmpty() || roles.contains(Qt::CheckStateRole)))
            return true;
    }
    return false;
}

}

class ExclusionDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exclusionSetHoldsEachPathOnceAndNeverMacosx();
    void childOfANameIsTheOneSpeltSoFirst_data();
    void childOfANameIsTheOneSpeltSoFirst();
    void checkStates_data();
    void checkStates();
    void checkBoxesCollectThePendingChanges();
    void cancelUndoesThePendingChanges();
    void windowsSystemFoldersAreLeftOutOnlyDirectlyBelowADrive();
    void missingStartPathShowsTheDrives();
    void englishCatalogueAndLanguageChange();
    void levelUpClimbsToTheDrivesAndItsBarGoesForGood();
    void doubleClickOpensAFolderAndMakesItCurrent();
    void networkBackupFoldersAddNoTopLevelEntry();
    void largeFolderArrivesInSlices();
    void applyCommitsTheWholeSetOnceAndKeepsTheBuiltInRule();
    void appliedExclusionsReachTheBackupFolderList();

private:
    QString drive() const { return m_tree.path() + QStringLiteral("/disk"); }
    QString p(const QString &relative) const
    {
        return relative.isEmpty() ? drive() : drive() + QLatin1Char('/') + relative;
    }
    // A dialog at the path, shown, once its start folder is read.
    PExcludeWidget *openDialog(const QString &path, const QList<PNMPL> &rows = {});
    QTreeView *treeOf(PExcludeWidget *dialog) const { return dialog->findChild<QTreeView *>(QStringLiteral("treeView")); }
    QModelIndex shown(PExcludeWidget *dialog, const QString &path) const
    {
        return dialog->proxyModel()->mapFromSource(dialog->fileSystemModel()->indexForPath(path));
    }
    bool barShown(PExcludeWidget *dialog, const char *bar) const
    {
        QWidget *widget = dialog->findChild<QWidget *>(QLatin1String(bar));
        return widget && widget->isVisibleTo(dialog);
    }
    int checkOf(PExcludeWidget *dialog, const QString &path) const
    {
        const QVariant state = shown(dialog, path).data(Qt::CheckStateRole);
        return state.isValid() ? state.toInt() : NoCheckBox;
    }
    // A click on the check box of the row, where the view paints it.
    bool clickCheckBox(PExcludeWidget *dialog, const QString &path);
    // A model whose listings along these paths are read.
    std::unique_ptr<PFileSystemModel> readModel(const QStringList &paths) const;
    void clearExclusions();

    QTemporaryDir m_tree{testTempRoot() + QStringLiteral("/exclusion tree XXXXXX")};
    QList<QPointer<PExcludeWidget>> m_dialogs;
};

void ExclusionDialogTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY(testApplicationState());
    plog::setLevel(plog::Level::Trace);
    qRegisterMetaType<PNMPL>("PNMPL");
    qRegisterMetaType<Pn::MountpointState>("Pn::MountpointState");
    QVERIFY(m_tree.isValid());
    for (const char *entry : kTree) {
        const QString path = p(QString::fromUtf8(entry));
        if (path.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("twelve bytes") == 12);
        }
    }
    QVERIFY(QDir().mkpath(m_tree.path() + QStringLiteral("/usb")));
    PFileSystemModel::setDrives({drive(), m_tree.path() + QStringLiteral("/usb")});
    // The temporary folder may lie below a hidden one.
    PNSettings::instance()->setIncludeHidden(true);
}

void ExclusionDialogTest::init()
{
    clearExclusions();
}

void ExclusionDialogTest::cleanup()
{
    for (const QPointer<PExcludeWidget> &dialog : qAsConst(m_dialogs))
        delete dialog.data();
    m_dialogs.clear();
    clearExclusions();
}

void ExclusionDialogTest::clearExclusions()
{
    PExcludeList *set = PExcludeList::instance();
    for (const QString &path : set->paths())
        set->removeExclusion(path);
}

PExcludeWidget *ExclusionDialogTest::openDialog(const QString &path, const QList<PNMPL> &rows)
{
    auto *dialog = new PExcludeWidget(path, rows);
    m_dialogs << dialog;
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog))
        return nullptr;
    if (!QTest::qWaitFor([&] { return !dialog->fileSystemModel()->isLoading(); }))
        return nullptr;
    return dialog;
}

bool ExclusionDialogTest::clickCheckBox(PExcludeWidget *dialog, const QString &path)
{
    QTreeView *view = treeOf(dialog);
    const QModelIndex index = shown(dialog, path);
    if (!index.isValid())
        return false;
    view->scrollTo(index);
    const QRect cell = view->visualRect(index);
    // The item view puts the box at the start of the cell, past the focus frame's margin.
    QStyle *style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int box = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(cell.left() + margin + box / 2, cell.center().y()));
    return true;
}

std::unique_ptr<PFileSystemModel> ExclusionDialogTest::readModel(const QStringList &paths) const
{
    auto model = std::make_unique<PFileSystemModel>();
    for (const QString &path : paths) {
        model->selectPath(path);
        if (!QTest::qWaitFor([&] { return !model->isLoading(); }))
            return nullptr;
    }
    return model;
}

// Faults caught: a path held twice (committed as two rules), the built-in rule taken into the
// set, a removal that leaves a copy behind, a commit that sends the changes only.
void ExclusionDialogTest::exclusionSetHoldsEachPathOnceAndNeverMacosx()
{
    PExcludeList *set = PExcludeList::instance();
    QSignalSpy added(set, &PExcludeList::exclusionAdded);
    QSignalSpy removed(set, &PExcludeList::exclusionRemoved);
    QSignalSpy committed(set, &PExcludeList::exclusionsUpdated);
    set->addExclusion(QStringLiteral("/a"));
    set->addExclusion(QStringLiteral("/b"));
    set->addExclusion(QStringLiteral("/a"));
    set->addExclusion(QStringLiteral("__MACOSX"));
    QCOMPARE(set->paths(), (QStringList{"/a", "/b"}));
    QCOMPARE(added.count(), 2);
    QVERIFY(set->contains(QStringLiteral("/b")));
    QVERIFY(!set->contains(QStringLiteral("__MACOSX")));

    QVERIFY(set->removeExclusion(QStringLiteral("/a")));
    QVERIFY(!set->removeExclusion(QStringLiteral("/a")));
    QCOMPARE(removed.count(), 1);
    QVERIFY(!set->contains(QStringLiteral("/a")));
    set->commitChanges();
    QCOMPARE(committed.count(), 1);
    QCOMPARE(committed.first().at(0).toStringList(), QStringList{"/b"});
    QCOMPARE(committed.first().at(1).toStringList(), QStringList());
}

void ExclusionDialogTest::childOfANameIsTheOneSpeltSoFirst_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("found");
    QTest::newRow("exact name listed second") << QStringList{"Docs", "docs"} << "docs" << "docs";
    QTest::newRow("exact name listed first") << QStringList{"docs", "Docs"} << "Docs" << "Docs";
    QTest::newRow("only another case") << QStringList{"Docs"} << "DOCS" << "Docs";
    QTest::newRow("none") << QStringList{"Docs"} << "Doc" << "";
}

// Fault caught (names that differ in case only are two folders on Linux): the walk to a path,
// Cancel and the exclusion marks reaching the sibling that differs in case.
void ExclusionDialogTest::childOfANameIsTheOneSpeltSoFirst()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, asked);
    QFETCH(QString, found);
    PFileSystemItem root;
    auto *top = new PFileSystemItem(drive(), &root);
    auto *folder = PFileSystemItem::create({QStringLiteral("Case"), 0, 0, true}, top);
    top->join(folder);
    for (const QString &name : listed)
        folder->join(PFileSystemItem::create({name, 0, 0, true}, folder));
    PFileSystemItem *child = folder->findChild(asked);
    QCOMPARE(child ? child->name() : QString(), found);
    if (child)
        QCOMPARE(child->path(), p(QStringLiteral("Case/") + found));
}

void ExclusionDialogTest::checkStates_data()
{
    QTest::addColumn<QStringList>("toggled");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("excluded");
    const QString documents = QStringLiteral("Users/anna/Documents");
    const QString letters = QStringLiteral("Users/anna/Documents/Letters");
    QTest::newRow("drive") << QStringList() << "" << int(NoCheckBox) << QStringList();
    QTest::newRow("file") << QStringList() << "Users/anna/Documents/notes.txt" << int(NoCheckBox) << QStringList();
    QTest::newRow("file in the drive") << QStringList() << "readme.txt" << int(NoCheckBox) << QStringList();
    QTest::newRow("folder below the drive") << QStringList() << "Users" << int(Qt::Unchecked) << QStringList();
    QTest::newRow("excluded folder") << QStringList{documents} << documents << int(Qt::Checked) << QStringList{documents};
    QTest::newRow("below an excluded folder") << QStringList{documents} << letters << int(Qt::Checked)
                                              << QStringList{documents};
    QTest::newRow("below an excluded folder, unchecked") << QStringList{documents, letters} << letters
                                                         << int(Qt::Checked) << QStringList{documents};
    QTest::newRow("parent of one checked") << QStringList{letters} << documents << int(Qt::PartiallyChecked)
                                           << QStringList{letters};
    QTest::newRow("grandparent of one checked") << QStringList{letters} << "Users/anna" << int(Qt::PartiallyChecked)
                                                << QStringList{letters};
    QTest::newRow("sibling of one checked") << QStringList{letters} << "Users/anna/Pictures" << int(Qt::Unchecked)
                                            << QStringList{letters};
    QTest::newRow("parent, unchecked again") << QStringList{letters, letters} << documents << int(Qt::Unchecked)
                                             << QStringList();
    QTest::newRow("grandparent, unchecked again") << QStringList{letters, letters} << "Users/anna" << int(Qt::Unchecked)
                                                  << QStringList();
    QTest::newRow("excluded folder included again") << QStringList{documents, documents} << documents
                                                    << int(Qt::Unchecked) << QStringList();
}

// Faults caught: a check box on a drive or a file, a folder below an excluded one that reads
// unchecked or can be unchecked, counts that do not reach every ancestor or stay after the
// folder is unchecked again, a toggle that does not reach the exclusion set, a check box that
// changes unannounced (the view keeps showing the old one), a toggle announced as a layout change.
void ExclusionDialogTest::checkStates()
{
    QFETCH(QStringList, toggled);
    QFETCH(QString, entry);
    QFETCH(int, state);
    QFETCH(QStringList, excluded);
    auto model = readModel({p(QStringLiteral("Users/anna/Documents/Letters")), p(QStringLiteral("Users/anna/Pictures"))});
    QVERIFY(model);
    // A view toggles while it handles a click and then goes on with the plain index it holds:
    // a layout change would leave it with one its proxy has dropped. Every check box that
    // changes is announced as changed data instead.
    QSignalSpy layouts(model.get(), &QAbstractItemModel::layoutAboutToBeChanged);
    for (const QString &path : toggled) {
        const QModelIndex index = model->indexForPath(p(path));
        QVERIFY2(index.isValid(), qPrintable(path));
        const QHash<QString, QVariant> before = checkStatesOf(*model);
        QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);
        QVERIFY(model->setData(index, Qt::Checked, Qt::CheckStateRole));
        const QHash<QString, QVariant> after = checkStatesOf(*model);
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (before.value(it.key()) != it.value())
                QVERIFY2(announced(changes, model->indexForPath(it.key())), qPrintable(it.key()));
        }
    }
    QCOMPARE(layouts.count(), 0);
    const QModelIndex index = model->indexForPath(p(entry));
    QVERIFY(index.isValid());
    const QVariant check = index.data(Qt::CheckStateRole);
    QCOMPARE(check.isValid() ? check.toInt() : int(NoCheckBox), state);
    // No other column carries one.
    QVERIFY(!index.sibling(index.row(), PFileSystemModel::SizeColumn).data(Qt::CheckStateRole).isValid());
    QStringList expected;
    for (const QString &path : excluded)
        expected << p(path);
    QCOMPARE(PExcludeList::instance()->paths(), expected);
}

// Faults caught: a click that does not toggle, pending lists that keep a path excluded and
// included again (an apply bar for nothing), a bar that does not follow the lists.
void ExclusionDialogTest::checkBoxesCollectThePendingChanges()
{
    PExcludeWidget *dialog = openDialog(p(QStringLiteral("Users/anna")));
    QVERIFY(dialog);
    QTRY_COMPARE(treeOf(dialog)->rootIndex(), shown(dialog, p(QStringLiteral("Users/anna"))));
    QVERIFY(!barShown(dialog, "bottomButtonBar"));
    const QString documents = p(QStringLiteral("Users/anna/Documents"));
    QVERIFY(clickCheckBox(dialog, documents));
    QCOMPARE(checkOf(dialog, documents), int(Qt::Checked));
    QCOMPARE(dialog->addedPaths(), QStringList{documents});
    QVERIFY(barShown(dialog, "bottomButtonBar"));
    QVERIFY(clickCheckBox(dialog, documents));
    QCOMPARE(checkOf(dialog, documents), int(Qt::Unchecked));
    QCOMPARE(dialog->addedPaths(), QStringList());
    QCOMPARE(dialog->removedPaths(), QStringList());
    QVERIFY(!barShown(dialog, "bottomButtonBar"));

    // The keyboard does the same.
    const QString music = p(QStringLiteral("Users/anna/Music"));
    treeOf(dialog)->setCurrentIndex(shown(dialog, music));
    QTest::keyClick(treeOf(dialog), Qt::Key_Space);
    QCOMPARE(checkOf(dialog, music), int(Qt::Checked));
    QCOMPARE(dialog->addedPaths(), QStringList{music});
    QVERIFY(barShown(dialog, "bottomButtonBar"));
    QTest::keyClick(treeOf(dialog), Qt::Key_Space);
    QCOMPARE(dialog->addedPaths(), QStringList());
    QVERIFY(!barShown(dialog, "bottomButtonBar"));
    QCOMPARE(PExcludeList::instance()->paths(), QStringList());
}

// Faults caught: Cancel that includes a folder whose excluded parent still covers it (and
// then forgets it from the pending list), that leaves a folder included which was excluded
// before, or that does not put the bar back as the lists stand.
void ExclusionDialogTest::cancelUndoesThePendingChanges()
{
    const QString documents = p(QStringLiteral("Users/anna/Documents"));
    const QString letters = p(QStringLiteral("Users/anna/Documents/Letters"));
    const QString pictures = p(QStringLiteral("Users/anna/Pictures"));
    // Excluded before the dialog opened, as the controller loads the stored rules.
    PExcludeList::instance()->addExclusion(pictures);
    PExcludeWidget *dialog = openDialog(p(QStringLiteral("Users/anna")));
    QVERIFY(dialog);
    QTRY_VERIFY(treeOf(dialog)->rootIndex().isValid());
    QCOMPARE(checkOf(dialog, pictures), int(Qt::Checked));

    QVERIFY(clickCheckBox(dialog, pictures));
    QCOMPARE(dialog->removedPaths(), QStringList{pictures});
    doubleClick(treeOf(dialog), treeOf(dialog)->visualRect(shown(dialog, documents)).center());
    QTRY_VERIFY(shown(dialog, letters).isValid());
    QVERIFY(clickCheckBox(dialog, letters));
    QVERIFY(clickCheckBox(dialog, documents));
    QCOMPARE(dialog->addedPaths(), (QStringList{letters, documents}));
    QCOMPARE(checkOf(dialog, letters), int(Qt::Checked));

    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("CancelButton")), Qt::LeftButton);
    QCOMPARE(checkOf(dialog, documents), int(Qt::PartiallyChecked));
    QCOMPARE(checkOf(dialog, letters), int(Qt::Checked));
    QCOMPARE(checkOf(dialog, pictures), int(Qt::Checked));
    QCOMPARE(dialog->addedPaths(), QStringList{letters});
    QCOMPARE(dialog->removedPaths(), QStringList());
    QVERIFY(barShown(dialog, "bottomButtonBar"));
    QCOMPARE(PExcludeList::instance()->paths(), (QStringList{letters, pictures}));
    QVERIFY(dialog->isVisible());
}

// Fault caught: the drive-level skip applied at every level, or at none.
void ExclusionDialogTest::windowsSystemFoldersAreLeftOutOnlyDirectlyBelowADrive()
{
    auto model = readModel({p(QStringLiteral("Users/anna"))});
    QVERIFY(model);
    const QModelIndex disk = model->indexForPath(drive());
    QCOMPARE(sorted(rowNames(model.get(), disk)), (QStringList{"Users", "readme.txt"}));
    // Folders come before files.
    QCOMPARE(rowNames(model.get(), disk).last(), QStringLiteral("readme.txt"));
    QCOMPARE(sorted(rowNames(model.get(), model->indexForPath(p(QStringLiteral("Users"))))),
             (QStringList{"System Volume Information", "anna"}));
    QVERIFY(!model->indexForPath(p(QStringLiteral("System Volume Information"))).isValid());
}

// Faults caught: a missing start folder that leaves an empty tree instead of the drives, and
// a drive named after its last component.
void ExclusionDialogTest::missingStartPathShowsTheDrives()
{
    PExcludeWidget *dialog = openDialog(p(QStringLiteral("Users/nobody/here")));
    QVERIFY(dialog);
    QTreeView *view = treeOf(dialog);
    QVERIFY(!view->rootIndex().isValid());
    QCOMPARE(rowNames(view->model(), QModelIndex()), (QStringList{drive(), m_tree.path() + QStringLiteral("/usb")}));
    QVERIFY(barShown(dialog, "levelUpBar"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("locationLabel"))->text(), p(QStringLiteral("Users/nobody/here")));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("%1 - Exclusions").arg(wl_tovena::instance()->productTitle()));

    // The system's own drive reads "/".
    PFileSystemItem root;
    PFileSystemItem system(QStringLiteral("/"), &root);
    QCOMPARE(system.name(), QStringLiteral("/"));
    QCOMPARE(system.path(), QStringLiteral("/"));
}

// Faults caught: the two texts the English catalogue words otherwise shown as in the code, a
// language change that leaves the form, the title or the headers in the old language, and a
// long path that widens the window.
void ExclusionDialogTest::englishCatalogueAndLanguageChange()
{
    Q_INIT_RESOURCE(peltonest_lang);
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/lang/peltonest_en.qm")));
    QCoreApplication::installTranslator(&english);
    auto removeEnglish = qScopeGuard([&english] { QCoreApplication::removeTranslator(&english); });
    PExcludeWidget *dialog = openDialog(p(QStringLiteral("Users/anna/Documents/Letters/2024")));
    QVERIFY(dialog);
    QCOMPARE(dialog->size(), QSize(923, 607));
    auto *apply = dialog->findChild<QPushButton *>(QStringLiteral("applyButton"));
    QTreeView *view = treeOf(dialog);
    QCOMPARE(apply->text(), QStringLiteral("Apply changes"));
    QCOMPARE(view->model()->headerData(PFileSystemModel::ModifiedColumn, Qt::Horizontal).toString(),
             QStringLiteral("Modified date"));
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("CancelButton"))->text(), QStringLiteral("Cancel"));

    removeEnglish.dismiss();
    QCoreApplication::removeTranslator(&english);
    QTRY_COMPARE(apply->text(), QStringLiteral("Apply Changes"));
    QCOMPARE(view->model()->headerData(PFileSystemModel::ModifiedColumn, Qt::Horizontal).toString(),
             QStringLiteral("Date Modified"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("%1 - Exclusions").arg(wl_tovena::instance()->productTitle()));
}

// Faults caught: a level up that skips a level, a label that does not follow, a bar that
// stays at the drive level (or comes back).
void ExclusionDialogTest::levelUpClimbsToTheDrivesAndItsBarGoesForGood()
{
    PExcludeWidget *dialog = openDialog(p(QStringLiteral("Users/anna/Documents")));
    QVERIFY(dialog);
    QTreeView *view = treeOf(dialog);
    QTRY_VERIFY(view->rootIndex().isValid());
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("locationLabel"));
    auto *up = dialog->findChild<QPushButton *>(QStringLiteral("levelUpButton"));
    QCOMPARE(up->text(), QStringLiteral("Up one level"));
    QCOMPARE(label->text(), p(QStringLiteral("Users/anna/Documents")));
    const QStringList climbs{p(QStringLiteral("Users/anna")), p(QStringLiteral("Users")), drive()};
    for (const QString &path : climbs) {
        QTest::mouseClick(up, Qt::LeftButton);
        QCOMPARE(label->text(), path);
        QCOMPARE(view->rootIndex(), shown(dialog, path));
        QVERIFY(barShown(dialog, "levelUpBar"));
    }
    QTest::mouseClick(up, Qt::LeftButton);
    QVERIFY(!view->rootIndex().isValid());
    QCOMPARE(label->text(), QString());
    QVERIFY(!barShown(dialog, "levelUpBar"));
    // Opening a folder again brings no bar back.
    doubleClick(view, view->visualRect(shown(dialog, drive())).center());
    QVERIFY(!barShown(dialog, "levelUpBar"));
}

// Faults caught: a double click that reads nothing or does not open the folder (its listing
// comes later than the view's own opening), and a file taken for the current folder.
void ExclusionDialogTest::doubleClickOpensAFolderAndMakesItCurrent()
{
    PExcludeWidget *dialog = openDialog(p(QStringLiteral("Users/anna")));
    QVERIFY(dialog);
    QTreeView *view = treeOf(dialog);
    QTRY_VERIFY(view->rootIndex().isValid());
    PFileSystemModel *model = dialog->fileSystemModel();
    const QString documents = p(QStringLiteral("Users/anna/Documents"));
    QVERIFY(!model->childrenLoaded(model->indexForPath(documents)));
    doubleClick(view, view->visualRect(shown(dialog, documents)).center());
    QCOMPARE(model->currentPath(), documents);
    QTRY_VERIFY(model->childrenLoaded(model->indexForPath(documents)));
    QVERIFY(view->isExpanded(shown(dialog, documents)));
    QCOMPARE(rowNames(view->model(), shown(dialog, documents)), (QStringList{"Letters", "notes.txt"}));
    // The columns of a file: its size and the day it was written.
    const QModelIndex notes = shown(dialog, documents + QStringLiteral("/notes.txt"));
    QCOMPARE(notes.sibling(notes.row(), PFileSystemModel::SizeColumn).data().toString(), QStringLiteral("0.01 KB"));
    QVERIFY(notes.sibling(notes.row(), PFileSystemModel::ModifiedColumn)
                .data()
                .toString()
                .startsWith(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)));
    QCOMPARE(view->model()->headerData(PFileSystemModel::ModifiedColumn, Qt::Horizontal).toString(),
             QStringLiteral("Date Modified"));

    doubleClick(view, view->visualRect(notes).center());
    QCOMPARE(model->currentPath(), documents);
}

// Fault caught: a network backup folder (on Linux a mount path) that adds a server entry to
// the drive level, or a drive letter's path taken for a server.
void ExclusionDialogTest::networkBackupFoldersAddNoTopLevelEntry()
{
    PNMPL share(QStringLiteral("Share"), m_tree.path() + QStringLiteral("/mnt/share"), QStringLiteral("My PC"));
    share.setType(QStringLiteral("network"));
    PNMPL letter(QStringLiteral("Letter"), QStringLiteral("C:/Data"), QStringLiteral("My PC"));
    letter.setType(QStringLiteral("network"));
    PNMPL local(QStringLiteral("Local"), p(QStringLiteral("Users")), QStringLiteral("My PC"));
    PExcludeWidget *dialog = openDialog(p(QStringLiteral("nowhere")), {share, letter, local});
    QVERIFY(dialog);
    QCOMPARE(dialog->fileSystemModel()->rowCount(), 2);
}

// Fault caught: a big folder handed to the tree in one piece, which stalls the window for as
// long as its entries take.
void ExclusionDialogTest::largeFolderArrivesInSlices()
{
    const QString big = p(QStringLiteral("big"));
    QVERIFY(QDir().mkpath(big));
    for (int i = 0; i < 20000; ++i) {
        QFile file(big + QStringLiteral("/f%1").arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto model = std::make_unique<PFileSystemModel>();
    QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy selected(model.get(), &PFileSystemModel::pathSelected);
    model->selectPath(big);
    QVERIFY(selected.wait(30000));
    QCOMPARE(model->rowCount(model->indexForPath(big)), 20000);
    QVERIFY2(inserts.count() > 2, qPrintable(QString::number(inserts.count())));
    QVERIFY(QDir(big).removeRecursively());
}

// Faults caught: an apply that commits at once (inside the click) or more than once, rules
// that do not follow the set, the built-in rule dropped, a commit of an unchanged set that
// still adds or removes rules, a window that closes on apply.
void ExclusionDialogTest::applyCommitsTheWholeSetOnceAndKeepsTheBuiltInRule()
{
    dbtest::Fixture db;
    QVERIFY(PNDAO::init());
    const QString music = p(QStringLiteral("Users/anna/Music"));
    QVERIFY(PNDAO::insertExclude(ExcludeRule(QStringLiteral("path"), QStringLiteral("__MACOSX"), true)));
    QVERIFY(PNDAO::insertExclude(ExcludeRule(QStringLiteral("path"), music, true)));
    // As the controller loads and wires the set.
    for (const ExcludeRule &rule : PNDAO::selectExcludes()) {
        if (rule.type == QLatin1String("path"))
            PExcludeList::instance()->addExclusion(rule.string);
    }
    QMetaObject::Connection wired = connect(PExcludeList::instance(), &PExcludeList::exclusionsUpdated,
                                            PNDAO::instance(), &PNDAO::updateExcludesSlot);
    auto unwire = qScopeGuard([wired] { QObject::disconnect(wired); });
    QSignalSpy commits(PExcludeList::instance(), &PExcludeList::exclusionsUpdated);
    QSignalSpy confirmed(PNDAO::instance(), &PNDAO::excludesUpdatedAndConfirmed);

    PExcludeWidget *dialog = openDialog(p(QStringLiteral("Users/anna")));
    QVERIFY(dialog);
    QTRY_VERIFY(treeOf(dialog)->rootIndex().isValid());
    const QString documents = p(QStringLiteral("Users/anna/Documents"));
    const QString pictures = p(QStringLiteral("Users/anna/Pictures"));
    QVERIFY(clickCheckBox(dialog, documents));
    QVERIFY(clickCheckBox(dialog, pictures));
    QVERIFY(clickCheckBox(dialog, music));
    auto *apply = dialog->findChild<QPushButton *>(QStringLiteral("applyButton"));
    QTRY_COMPARE(apply->text(), QStringLiteral("Apply Changes"));
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(commits.count(), 0);
    QVERIFY(!barShown(dialog, "bottomButtonBar"));
    QCOMPARE(dialog->addedPaths(), QStringList());
    QCOMPARE(dialog->removedPaths(), QStringList());
    QTRY_COMPARE(confirmed.count(), 1);
    QCOMPARE(commits.count(), 1);
    QCOMPARE(commits.first().at(0).toStringList(), (QStringList{documents, pictures}));
    QCOMPARE(confirmed.first().at(0).toStringList(), (QStringList{documents, pictures}));
    QCOMPARE(confirmed.first().at(1).toStringList(), QStringList{music});
    const QString rules = QStringLiteral("SELECT pnc_string, pnc_active FROM pnt_excludes WHERE pnc_type = 'path' "
                                         "ORDER BY pnc_string;");
    QStringList expected{documents + QStringLiteral("|1"), pictures + QStringLiteral("|1"), QStringLiteral("__MACOSX|1")};
    expected.sort();
    QCOMPARE(db.query(rules), expected.join(QLatin1Char('\n')));
    QVERIFY(dialog->isVisible());

    QVERIFY(QMetaObject::invokeMethod(PExcludeList::instance(), "commitChanges", Qt::QueuedConnection));
    QTRY_COMPARE(confirmed.count(), 2);
    QCOMPARE(confirmed.last().at(0).toStringList(), QStringList());
    QCOMPARE(confirmed.last().at(1).toStringList(), QStringList());
    QCOMPARE(db.query(rules), expected.join(QLatin1Char('\n')));
}

// Faults caught: an applied exclusion that never reaches the backup-folder list, a folder
// excluded through the dialog whose row is not marked or whose file rows stay, a sub-folder's
// exclusion that marks the whole folder.
void ExclusionDialogTest::appliedExclusionsReachTheBackupFolderList()
{
    dbtest::Fixture db;
    QVERIFY(PNDAO::init());
    QMetaObject::Connection wired = connect(PExcludeList::instance(), &PExcludeList::exclusionsUpdated,
                                            PNDAO::instance(), &PNDAO::updateExcludesSlot);
    auto unwire = qScopeGuard([wired] { QObject::disconnect(wired); });
    PNSettings::instance()->setupCompleted();
    PNSettings::instance()->setSyncFolderLocation(QString());
    pnMountPointModel folders;
    Pelto::AccountInfo account;
    account.setUserName(QStringLiteral("anna"));
    account.setCapacity(-1);
    folders.AccountInfoChanged(account);
    folders.ConnectedHTTP();
    const QString pictures = p(QStringLiteral("Users/anna/Pictures"));
    PNMPL row(QStringLiteral("Pictures"), pictures, QStringLiteral("My PC"));
    QVERIFY(PNDAO::insertMountpoint(row));
    PManagedMountpoint master(row);
    master.setState(Pn::MountpointCreated);
    QTRY_COMPARE(folders.folderCount(), 1);
    pnMountPointItem *item = folders.itemAt(0);
    QVERIFY(PNDAO::insertFile(dbtest::fileRow(pictures, QStringLiteral("a.jpg"), 10, row.id())));
    QVERIFY(PNDAO::insertFile(dbtest::fileRow(pictures + QStringLiteral("/raw"), QStringLiteral("b.raw"), 10, row.id())));
    const QString fileRows = QStringLiteral("SELECT count(*) FROM pnt_fl WHERE pnc_mp = %1;").arg(row.id());
    auto *rules = folders.findChild<excludeList *>();
    QVERIFY(rules);
    QSignalSpy updates(rules, QOverload<const QStringList &>::of(&excludeList::updated));

    PExcludeWidget *dialog = openDialog(pictures, {row});
    QVERIFY(dialog);
    QTRY_VERIFY(treeOf(dialog)->rootIndex().isValid());
    auto *apply = dialog->findChild<QPushButton *>(QStringLiteral("applyButton"));
    QVERIFY(clickCheckBox(dialog, pictures + QStringLiteral("/raw")));
    QTest::mouseClick(apply, Qt::LeftButton);
    QTRY_COMPARE(updates.count(), 1);
    QCOMPARE(updates.first().first().toStringList(), QStringList{pictures + QStringLiteral("/raw")});
    QVERIFY(rules->isExcluded(pictures + QStringLiteral("/raw/b.raw")));
    QVERIFY(!item->isExcluded());
    QCOMPARE(db.query(fileRows), QStringLiteral("2"));

    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("levelUpButton")), Qt::LeftButton);
    QVERIFY(clickCheckBox(dialog, pictures));
    QTest::mouseClick(apply, Qt::LeftButton);
    QTRY_VERIFY(item->isExcluded());
    QCOMPARE(item->state(), pnMountPointItem::State::Excluded);
    QTRY_COMPARE(db.query(fileRows), QStringLiteral("0"));

    // The picture of the dialog with a partly checked folder and the apply bar.
    QVERIFY(clickCheckBox(dialog, pictures));
    doubleClick(treeOf(dialog), treeOf(dialog)->visualRect(shown(dialog, p(QStringLiteral("Users/anna/Documents")))).center());
    QTRY_VERIFY(shown(dialog, p(QStringLiteral("Users/anna/Documents/Letters"))).isValid());
    QVERIFY(clickCheckBox(dialog, p(QStringLiteral("Users/anna/Documents/Letters"))));
    QCOMPARE(checkOf(dialog, p(QStringLiteral("Users/anna/Documents"))), int(Qt::PartiallyChecked));
    QCOMPARE(checkOf(dialog, pictures), int(Qt::PartiallyChecked));
    QVERIFY(barShown(dialog, "bottomButtonBar"));
    QVERIFY(saveScreenshot(dialog, QStringLiteral("partly-checked-apply-bar")));
    folders.stopPresenceWatcher();
}

QTEST_MAIN(ExclusionDialogTest)
#include "exclusiondialog.moc"
