// The bandwidth entry driven as a user drives it: a click on the rate, keys typed into the
// field (to the completer's popup while it is open, as the window system would send them),
// Return or a focus change; the rates committed, the texts shown, the pattern the validator
// holds, and the entry following the unit setting.
#include "bandwidthlineedit.h"
#include "bwcompletermodel.h"
#include "pnlineedit.h"

#include "pnsettings.h"

#include "screenshot.h"

#include <QApplication>
#include <QCompleter>
#include <QPushButton>
#include <QRegExpValidator>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Where a key goes: to the completer's popup while it is open, else to the field.
QWidget *keyTarget(QWidget *field)
{
    QWidget *popup = QApplication::activePopupWidget();
    return popup ? popup : field;
}

void typeKeys(QWidget *field, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClicks(keyTarget(field), QString(c));
}

void pressReturn(QWidget *field)
{
    QTest::keyClick(keyTarget(field), Qt::Key_Return);
}

}

class BandwidthEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typedRatesCommitWhatTheyRead_data();
    void typedRatesCommitWhatTheyRead();
    void validatorTakesAtMostThreeDigitsAndTwoDecimals_data();
    void validatorTakesAtMostThreeDigitsAndTwoDecimals();
    void patternOffersEveryPrefixOfBothUnits();
    void typedNumberIsOfferedInBothUnits();
    void leavingTheFieldKeepsTheOldRate();
    void clickWhileEditingChangesNothing();
    void contextMenuKeepsTheFieldOpen();
    void unitSettingRebuildsUnitsAndRewritesAFilledEntry();
    void otherSettingsLeaveTheEntryAlone();
    void screenshots_data();
    void screenshots();

private:
    pnLineEdit *field() const { return m_entry->findChild<pnLineEdit *>(QStringLiteral("inputNewRateLineEdit")); }
    QPushButton *button() const { return m_entry->findChild<QPushButton *>(QStringLiteral("pushButton")); }
    // Clicks the rate and waits for the empty field to have the focus.
    bool startEditing();

    std::unique_ptr<QWidget> m_window;
    BandwidthLineEdit *m_entry = nullptr;
};

void BandwidthEntryTest::init()
{
    PNSettings::instance()->setUseKiloBits(false);
    m_window = std::make_unique<QWidget>();
    m_window->resize(340, 100);
    m_entry = new BandwidthLineEdit(m_window.get());
    m_entry->move(20, 20);
    // Somewhere else for the focus to go.
    auto *other = new QPushButton(QStringLiteral("Other"), m_window.get());
    other->setObjectName(QStringLiteral("other"));
    other->move(20, 75);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void BandwidthEntryTest::cleanup()
{
    m_window.reset();
    m_entry = nullptr;
}

bool BandwidthEntryTest::startEditing()
{
    QTest::mouseClick(button(), Qt::LeftButton);
    if (!field()->isVisible() || button()->isVisible() || !field()->text().isEmpty()) {
        qWarning("a click on the rate did not open the empty field");
        return false;
    }
    return QTest::qWaitFor([this] { return field()->hasFocus(); });
}

void BandwidthEntryTest::typedRatesCommitWhatTheyRead_data()
{
    QTest::addColumn<bool>("kiloBits");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalised");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");

    // Would catch a K value below the minimum committed as typed.
    QTest::newRow("3 K in KB/s") << false << "3 K" << "8 K" << qint64(8192) << "8 KB/s";
    QTest::newRow("3 K in Kbit/s") << true << "3 K" << "64 K" << qint64(8192) << "64 Kbit/s";
    QTest::newRow("above the minimum") << false << "512 KB/s" << "512 KB/s" << qint64(524288) << "512 KB/s";
    // Would catch the comma read as the end of the number.
    QTest::newRow("decimal comma") << false << "1,5 MB/s" << "1,5 MB/s" << qint64(1572864) << "1.50 MB/s";
    QTest::newRow("trailing zero") << true << "2.50 Mbit/s" << "2.5 Mbit/s" << qint64(327680) << "2.50 Mbit/s";
    QTest::newRow("trailing zeros and point") << false << "3.00 MB/s" << "3 MB/s" << qint64(3145728) << "3.00 MB/s";
    QTest::newRow("five digits") << false << "12345 KB/s" << "12345 KB/s" << qint64(12641280) << "12.06 MB/s";
    // Would catch a number without unit taken as bytes or kilobytes.
    QTest::newRow("no unit") << false << "100" << "100" << qint64(0) << "Unlimited";
}

// Faults caught: the minimum not applied (or applied to megabytes), the kilobit factor
// missing, a comma that cuts the number, trailing zeros that change the text's value.
void BandwidthEntryTest::typedRatesCommitWhatTheyRead()
{
    QFETCH(bool, kiloBits);
    QFETCH(QString, typed);
    QFETCH(QString, normalised);
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    PNSettings::instance()->setUseKiloBits(kiloBits);
    m_entry->setRate(1048576);
    QSignalSpy committed(m_entry, &BandwidthLineEdit::setBytes);
    QVERIFY(startEditing());
    typeKeys(field(), typed);
    QCOMPARE(field()->text(), typed);
    // Would catch the field closed by the suggestions' popup taking the focus.
    QVERIFY(field()->isVisible());
    pressReturn(field());
    QCOMPARE(committed.count(), 1);
    QCOMPARE(committed.first().first().toLongLong(), bytes);
    QCOMPARE(field()->text(), normalised);
    QCOMPARE(m_entry->rate(), bytes);
    QVERIFY(!field()->isVisible());
    QVERIFY(button()->isVisible());
    QCOMPARE(button()->text(), shown);
}

void BandwidthEntryTest::validatorTakesAtMostThreeDigitsAndTwoDecimals_data()
{
    QTest::addColumn<bool>("kiloBits");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("five digits") << false << "12345" << "12345";
    QTest::newRow("a sixth digit") << false << "123456" << "12345";
    QTest::newRow("a third decimal") << false << "1.234" << "1.23";
    QTest::newRow("two separators") << false << "1.,5" << "1.5";
    QTest::newRow("a letter for a number") << false << "x12" << "12";
    QTest::newRow("a unit of the other family") << false << "12 Kb" << "12 K";
    QTest::newRow("a prefix of the smaller unit") << true << "64 Kbi" << "64 Kbi";
    QTest::newRow("the whole larger unit") << true << "2 Mbit/s" << "2 Mbit/s";
    QTest::newRow("past the unit") << false << "2 MB/ss" << "2 MB/s";
}

// Faults caught: a pattern that lets a sixth digit or a third decimal through, or refuses a
// unit being typed.
void BandwidthEntryTest::validatorTakesAtMostThreeDigitsAndTwoDecimals()
{
    QFETCH(bool, kiloBits);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    PNSettings::instance()->setUseKiloBits(kiloBits);
    QVERIFY(startEditing());
    typeKeys(field(), typed);
    QCOMPARE(field()->text(), kept);
}

// Fault caught: a prefix pattern that closes its groups in the wrong place, so that a unit
// can only be typed whole (or not at all).
void BandwidthEntryTest::patternOffersEveryPrefixOfBothUnits()
{
    QCOMPARE(bwcompletermodel::prefixPattern(QStringLiteral("Kbit/s")), QStringLiteral("(K(b(i(t(/(s)?)?)?)?)?)?"));
    QCOMPARE(bwcompletermodel::alternativePattern(QStringLiteral("MB/s"), QStringLiteral("KB/s")),
             QStringLiteral("((M(B(/(s)?)?)?)?|(K(B(/(s)?)?)?)?)?"));
    QCOMPARE(bwcompletermodel::alternativePattern(QStringLiteral("ab"), QStringLiteral("ac")),
             QStringLiteral("(a((b)?|(c)?)?)?"));
    QCOMPARE(bwcompletermodel::alternativePattern(QStringLiteral("MB/s"), QStringLiteral("Kbit/s")), QStringLiteral("ERROR"));

    PNSettings::instance()->setUseKiloBits(true);
    const QString pattern = m_entry->model()->pattern();
    QCOMPARE(pattern, QStringLiteral("[0-9]{1,3}[\\.|,]?([0-9]{0,2})?(\\s((M(b(i(t(/(s)?)?)?)?)?)?|"
                                     "(K(b(i(t(/(s)?)?)?)?)?)?)?)?"));
    QVERIFY(pattern.contains(QStringLiteral("(K(b(i(t(/(s)?)?)?)?)?)?")));
}

// Fault caught: suggestions of a stale number (the text before the last key), or of one unit
// family only.
void BandwidthEntryTest::typedNumberIsOfferedInBothUnits()
{
    for (const bool kiloBits : {true, false}) {
        PNSettings::instance()->setUseKiloBits(kiloBits);
        QVERIFY(startEditing());
        typeKeys(field(), QStringLiteral("12"));
        QAbstractItemModel *offered = m_entry->completer()->completionModel();
        QStringList texts;
        for (int row = 0; row < offered->rowCount(); ++row)
            texts << offered->index(row, 0).data().toString();
        QCOMPARE(texts, kiloBits ? QStringList({"12 Mbit/s", "12 Kbit/s"}) : QStringList({"12 MB/s", "12 KB/s"}));
        QTest::keyClick(keyTarget(field()), Qt::Key_Escape);
        m_entry->setRate(0);
    }
}

// Fault caught: a focus change that commits (or clears) the rate being typed over.
void BandwidthEntryTest::leavingTheFieldKeepsTheOldRate()
{
    m_entry->setRate(524288);
    QCOMPARE(button()->text(), QStringLiteral("512 KB/s"));
    QSignalSpy committed(m_entry, &BandwidthLineEdit::setBytes);
    QVERIFY(startEditing());
    typeKeys(field(), QStringLiteral("9"));
    QTest::keyClick(keyTarget(field()), Qt::Key_Escape);
    m_window->findChild<QPushButton *>(QStringLiteral("other"))->setFocus();
    QTRY_VERIFY(button()->isVisible());
    QVERIFY(!field()->isVisible());
    QCOMPARE(committed.count(), 0);
    QCOMPARE(m_entry->rate(), qint64(524288));
    QCOMPARE(button()->text(), QStringLiteral("512 KB/s"));
}

// Fault caught: a click on the widget that empties the field while it is being typed in (the
// click takes the focus to the widget, and the field then opens anew).
void BandwidthEntryTest::clickWhileEditingChangesNothing()
{
    QVERIFY(startEditing());
    typeKeys(field(), QStringLiteral("42"));
    QTest::mouseClick(m_entry, Qt::LeftButton, Qt::NoModifier, QPoint(250, 30));
    QCOMPARE(field()->text(), QStringLiteral("42"));
    QVERIFY(field()->isVisible());
    QVERIFY(!button()->isVisible());
}

// Fault caught: the field closed by its own context menu, so that nothing can be pasted.
void BandwidthEntryTest::contextMenuKeepsTheFieldOpen()
{
    QVERIFY(startEditing());
    field()->setText(QStringLiteral("42"));
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), field()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(field(), &menuEvent);
    QTRY_VERIFY(QApplication::activePopupWidget());
    QVERIFY(field()->isVisible());
    QApplication::activePopupWidget()->close();
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QVERIFY(field()->isVisible());
    QCOMPARE(field()->text(), QStringLiteral("42"));
}

// Faults caught: a model that keeps the old units or pattern after the setting changed, an
// entry left in the old units, an empty entry filled in.
void BandwidthEntryTest::unitSettingRebuildsUnitsAndRewritesAFilledEntry()
{
    bwcompletermodel *model = m_entry->model();
    QSignalSpy patterns(model, &bwcompletermodel::regexpChanged);
    QVERIFY(startEditing());
    typeKeys(field(), QStringLiteral("2 MB/s"));
    pressReturn(field());
    QCOMPARE(m_entry->rate(), qint64(2097152));

    PNSettings::instance()->setUseKiloBits(true);
    QCOMPARE(model->units(), QStringList({"Mbit/s", "Kbit/s"}));
    QCOMPARE(patterns.count(), 1);
    QVERIFY(patterns.first().first().toString().contains(QStringLiteral("(M(b(i(t(/(s)?)?)?)?)?)?")));
    QCOMPARE(field()->text(), QStringLiteral("16 Mbit/s"));
    // The validator follows: a kilobit unit is taken now, a kilobyte one is not.
    const auto *validator = qobject_cast<const QRegExpValidator *>(field()->validator());
    QVERIFY(validator);
    QCOMPARE(validator->regExp().pattern(), model->pattern());
    QVERIFY(validator->regExp().exactMatch(QStringLiteral("64 Kbit/s")));
    QVERIFY(!validator->regExp().exactMatch(QStringLiteral("64 KB/s")));
    // The rate button changes at the next setRate, as the window does after a unit change.
    m_entry->setRate(m_entry->rate());
    QCOMPARE(button()->text(), QStringLiteral("16.00 Mbit/s"));

    field()->clear();
    PNSettings::instance()->setUseKiloBits(false);
    QCOMPARE(model->units(), QStringList({"MB/s", "KB/s"}));
    QCOMPARE(field()->text(), QString());
}

// Fault caught: every settings change (a language, a rate) rewriting the entry.
void BandwidthEntryTest::otherSettingsLeaveTheEntryAlone()
{
    QSignalSpy patterns(m_entry->model(), &bwcompletermodel::regexpChanged);
    QVERIFY(startEditing());
    typeKeys(field(), QStringLiteral("7.5"));
    PNSettings::instance()->setUseKiloBits(false);
    PNSettings::instance()->setIncludeHidden(true);
    QCOMPARE(patterns.count(), 0);
    QCOMPARE(field()->text(), QStringLiteral("7.5"));
}

void BandwidthEntryTest::screenshots_data()
{
    QTest::addColumn<bool>("kiloBits");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("typed");
    QTest::newRow("unlimited") << false << qint64(0) << QString();
    QTest::newRow("rate-kilobytes") << false << qint64(524288) << QString();
    QTest::newRow("rate-megabits") << true << qint64(2097152) << QString();
    QTest::newRow("editing-kilobytes") << false << qint64(0) << "120 KB/s";
    QTest::newRow("editing-kilobits") << true << qint64(0) << "2.5 Mbit/s";
}

void BandwidthEntryTest::screenshots()
{
    QFETCH(bool, kiloBits);
    QFETCH(qint64, rate);
    QFETCH(QString, typed);
    PNSettings::instance()->setUseKiloBits(kiloBits);
    m_entry->setRate(rate);
    if (!typed.isEmpty()) {
        QVERIFY(startEditing());
        typeKeys(field(), typed);
        QCOMPARE(field()->text(), typed);
    }
    // The suggestions are a window of their own, open while the field is being typed in.
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("bandwidth-") + QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(field()->isVisible() == !typed.isEmpty());
    QTest::keyClick(keyTarget(field()), Qt::Key_Escape);
}

QTEST_MAIN(BandwidthEntryTest)
#include "bandwidthentry.moc"
