// The share column of the remote file table: the delegate over the table's proxy (kind 2) of a
// real tree, the buttons it makes for file rows and the empty editors of the other rows, a
// click reported by row, and buttons already shown re-labelled when the language changes.
#include "pnmodelfilterproxy.h"
#include "ppushbuttonattr.h"
#include "psharedfiledelegate.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pnfolder.h"

#include "clientenv.h"
#include "listingfixture.h"
#include "screenshot.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

QByteArray file(const char *name, const char *publicUri = nullptr)
{
    QByteArray xml = QByteArray("<file name=\"") + name + "\"><abspath>/anna/PC/Docs</abspath><path>/anna/PC/Docs/" + name
                     + "</path>";
    if (publicUri)
        xml += QByteArray("<publicURI>") + publicUri + "</publicURI>";
    return xml + "<currentRevision><number>1</number><state>COMPLETED</state><mime>text/plain</mime><size>2048</size>"
                 "<created>2014-06-01-T08:00:00Z</created><modified>2014-06-17-T18:55:52Z</modified>"
                 "<md5>0123456789abcdef0123456789abcdef</md5><updated>2014-06-20-T10:30:00Z</updated></currentRevision></file>";
}

// Plays another language: the share button's two texts, nothing else.
class ButtonLanguage : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "PPushButtonAttr") != 0)
            return QString();
        if (qstrcmp(source, "Share") == 0)
            return QStringLiteral("Del");
        if (qstrcmp(source, "Unshare") == 0)
            return QStringLiteral("Slutt å dele");
        return QString();
    }
};

}

class ShareColumnTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileRowsGetButtonsAndOtherRowsNothing();
    void clickTellsTheRow();
    void languageChangeRelabelsShownButtons();
    void noProxyNoButton();

private:
    // What the share column shows, row by row: the row's name and its editor.
    QStringList column() const;

    std::unique_ptr<treeModel> m_model;
    std::unique_ptr<pnModelFilterProxy> m_proxy;
    std::unique_ptr<PSharedFileDelegate> m_delegate;
    std::unique_ptr<QTableView> m_table;
};

void ShareColumnTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
}

// A folder of the account shown in the file table as the main window shows it: the proxy
// of kind 2, the delegate on column 3, an editor kept open in each row of that column.
void ShareColumnTest::init()
{
    m_model = std::make_unique<treeModel>(parseListing("<user><username>anna</username><devices><device><name>PC</name>"
                                                "<type>WORKSTATION</type></device></devices></user>"));
    treeItem *pc = m_model->rootItem()->child(1);
    QVERIFY(pc && pc->name() == QLatin1String("PC"));
    m_model->applyListing(pc, m_model->indexOf(pc),
                          parseListing("<folder name=\"PC\"><folders><folder name=\"Letters\"/></folders><files>" + file("a.txt")
                                + file("shared.pdf", "Xy_12") + "</files></folder>"));
    m_proxy = std::make_unique<pnModelFilterProxy>(2);
    m_proxy->setSourceModel(m_model.get());
    m_table = std::make_unique<QTableView>();
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setModel(m_proxy.get());
    m_table->setRootIndex(m_proxy->mapFromSource(m_model->indexOf(pc)));
    m_delegate = std::make_unique<PSharedFileDelegate>(m_table.get(), nullptr);
    m_delegate->setModel(m_proxy.get());
    m_table->setItemDelegateForColumn(PSharedFileDelegate::kShareColumn, m_delegate.get());
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->setColumnWidth(1, 100);
    m_table->setColumnWidth(3, 140);
    for (int row = 0; row < m_proxy->rowCount(m_table->rootIndex()); ++row)
        m_table->openPersistentEditor(m_proxy->index(row, PSharedFileDelegate::kShareColumn, m_table->rootIndex()));
    // The date and time of the modified column in full, for the picture.
    m_table->resizeColumnToContents(2);
    m_table->resize(700, 180);
}

void ShareColumnTest::cleanup()
{
    m_table.reset();
    m_delegate.reset();
    m_proxy.reset();
    m_model.reset();
}

QStringList ShareColumnTest::column() const
{
    QStringList out;
    for (int row = 0; row < m_proxy->rowCount(m_table->rootIndex()); ++row) {
        const QModelIndex index = m_proxy->index(row, PSharedFileDelegate::kShareColumn, m_table->rootIndex());
        QWidget *editor = m_table->indexWidget(index);
        QString line = m_proxy->itemForIndex(index)->name() + QStringLiteral(": ");
        if (auto *button = qobject_cast<PPushButtonAttr *>(editor))
            line += QStringLiteral("button \"%1\"%2").arg(button->text(), button->cursor().shape() == Qt::PointingHandCursor ? QStringLiteral(" hand") : QString());
        else if (editor)
            line += QStringLiteral("%1 with %2 children").arg(QLatin1String(editor->metaObject()->className())).arg(editor->children().size());
        else
            line += QStringLiteral("nothing");
        out << line;
    }
    return out;
}

// File rows get Share or Unshare by their public link; "..", folders an empty widget.
void ShareColumnTest::fileRowsGetButtonsAndOtherRowsNothing()
{
    QCOMPARE(column(), (QStringList{"..: QWidget with 0 children", "Letters: QWidget with 0 children",
                                    "a.txt: button \"Share\" hand", "shared.pdf: button \"Unshare\" hand"}));
    m_table->show();
    QVERIFY(saveScreenshot(m_table.get(), QStringLiteral("file-table-share-buttons")));
}

// A click on a button tells the table's row it was made for, once.
void ShareColumnTest::clickTellsTheRow()
{
    QSignalSpy clicks(m_delegate.get(), &PSharedFileDelegate::shareLinkClicked);
    m_table->show();
    for (int row : {3, 2}) {
        auto *button = qobject_cast<PPushButtonAttr *>(
            m_table->indexWidget(m_proxy->index(row, PSharedFileDelegate::kShareColumn, m_table->rootIndex())));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(clicks.at(0).at(0).toInt(), 3);
    QCOMPARE(clicks.at(1).at(0).toInt(), 2);
}

// Installing another language re-labels the buttons already shown, and removing it again
// brings the English texts back.
void ShareColumnTest::languageChangeRelabelsShownButtons()
{
    m_table->show();
    ButtonLanguage language;
    QVERIFY(QCoreApplication::installTranslator(&language));
    QTRY_COMPARE(column().mid(2), (QStringList{"a.txt: button \"Del\" hand", "shared.pdf: button \"Slutt å dele\" hand"}));
    QVERIFY(QCoreApplication::removeTranslator(&language));
    QTRY_COMPARE(column().mid(2), (QStringList{"a.txt: button \"Share\" hand", "shared.pdf: button \"Unshare\" hand"}));
}

// Without the proxy the delegate cannot tell a file row: no button.
void ShareColumnTest::noProxyNoButton()
{
    PSharedFileDelegate bare;
    QWidget parent;
    const QModelIndex fileRow = m_proxy->index(2, PSharedFileDelegate::kShareColumn, m_table->rootIndex());
    QWidget *editor = bare.createEditor(&parent, QStyleOptionViewItem(), fileRow);
    QVERIFY(editor && !qobject_cast<QPushButton *>(editor));
    QCOMPARE(editor->parentWidget(), &parent);
    QWidget *other = m_delegate->createEditor(&parent, QStyleOptionViewItem(), m_proxy->index(2, 0, m_table->rootIndex()));
    QVERIFY(other && !qobject_cast<QPushButton *>(other));
}

QTEST_MAIN(ShareColumnTest)
#include "sharecolumn.moc"
