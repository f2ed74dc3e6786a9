/*
 * Runs one search at a time from a line edit that also serves as the status display. Return starts
 * a parser on its own thread and disables the box, a repeating timer animates the term, and
 * gotSearchResult() puts everything back to idle before it reports. A second timer restores the
 * placeholder in a box left empty. The placeholder is ordinary text in the box, so the code tells
 * it from a typed term by comparing strings.
 */
#include "searchbutton.h"
#include "ui_searchbutton.h"

#include "focuslineedit.h"
#include "retardstyle.h"
#include "searchresultparser.h"

#include "dialogs.h"

#include "pnfile.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QMetaMethod>
#include <QThread>

namespace {

// How long a box that goes waits for its stopped search's thread to end.
constexpr unsigned long kStopWaitMs = 5000;

}

searchButton::searchButton(QWidget *parent, const Timing &timing)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::searchButton>())
    , m_timing(timing)
{
    m_ui->setupUi(this);
    m_style = new retardStyle;
    m_style->setParent(this);
    m_ui->searchBox->setStyle(m_style);
    m_ui->searchBox->setFocusPolicy(Qt::ClickFocus);

    m_placeholder = tr("Search");
    m_ui->searchBox->setText(m_placeholder);

    connect(m_ui->searchBox, &focusLineEdit::focussed, this, &searchButton::focused);
    connect(&m_clearTimer, &QTimer::timeout, this, &searchButton::clearTimerExpired);
    connect(m_ui->searchBox, &focusLineEdit::returnKeyPressed, this, &searchButton::returnKeyPressed);
    connect(&m_animationTimer, &QTimer::timeout, this, &searchButton::searchTimerExpiration);
    m_animationTimer.setInterval(m_timing.animationMs);
    m_animationTimer.setSingleShot(false);
    m_dotCount = 0;
    m_ui->searchBox->setCursorPosition(0);
}

searchButton::~searchButton()
{
    // A running thread must not be destroyed, so it is deleted only once the wait has succeeded;
    // after a timeout it is left alone and logged.
    if (m_searchThread && m_searchThread->isRunning()) {
        emit stopSearchRequested(QPrivateSignal());
        if (m_searchThread->wait(kStopWaitMs))
            delete m_searchThread.data();
        else
            searchResultParser::searchLog()->error(QStringLiteral("The search of %1 did not stop"), m_lastTerm);
    }
}

focusLineEdit *searchButton::box() const
{
    return m_ui->searchBox;
}

void searchButton::retranslate()
{
    // During a search the box holds the term and its dots, and the animation appends to whatever
    // is shown, so the placeholder must not be put there.
    if (!m_searching)
        m_ui->searchBox->setText(tr("Search"));
}

void searchButton::startClearTimer()
{
    m_clearTimer.start(m_timing.clearMs);
}

void searchButton::focused(bool in)
{
    // Either change of focus cancels a pending placeholder; only leaving the box empty schedules a
    // new one.
    abortClearTimer();
    if (in) {
        if (m_ui->searchBox->text() == m_placeholder) {
            m_ui->searchBox->clear();
            m_ui->searchBox->home(true);
        }
    } else if (m_ui->searchBox->text().isEmpty()) {
        startClearTimer();
    }
}

// A change of text cancels the pending placeholder, which would otherwise overwrite a term typed
// before the timer ran out.
void searchButton::on_searchBox_textChanged(const QString &text)
{
    Q_UNUSED(text)
    abortClearTimer();
}

void searchButton::clearTimerExpired()
{
    if (m_clearTimer.isActive())
        m_clearTimer.start();
    m_ui->searchBox->setText(m_placeholder);
}

void searchButton::abortClearTimer()
{
    if (m_clearTimer.isActive())
        m_clearTimer.stop();
}

void searchButton::returnKeyPressed()
{
    const QString text = m_ui->searchBox->text();
    m_ui->searchBox->clearFocus();
    // Text equal to the placeholder counts as no input, so Return does nothing with it.
    if (text == m_placeholder)
        return;
    m_currentText = text;
    if (text.isEmpty()) {
        startClearTimer();
        return;
    }
    // The box is disabled during a search, so this guards against direct calls of the public slot.
    if (m_searching) {
        searchResultParser::searchLog()->debug(QStringLiteral("Already searching %1"), m_lastTerm);
        return;
    }
    if (text == m_lastTerm) {
        searchResultParser::searchLog()->debug(QStringLiteral("Same search...."));
        return;
    }
    m_searching = true;
    m_lastTerm = text;

    auto *parser = new searchResultParser;
    parser->setFirst(0);
    parser->setMax(searchResultParser::kDefaultMax);
    parser->setTerm(m_lastTerm);
    // Both connections are made before the thread starts, so neither an early result nor a stop
    // request can be missed.
    connect(parser, &searchResultParser::completedSearch, this, &searchButton::gotSearchResult);
    connect(this, &searchButton::stopSearchRequested, parser, &searchResultParser::stoprightnow);
    m_searchThread = searchResultParser::startOnOwnThread(parser);

    m_ui->searchBox->setEnabled(false);
    m_animationTimer.start();
}

void searchButton::searchTimerExpiration()
{
    // With the term "tax" the steps show "tax." up to "tax.....", and the sixth shows the bare
    // "tax" again, so a round takes 1.5 seconds at the default 250 ms.
    if (m_dotCount >= kMaxDots) {
        m_ui->searchBox->setText(m_lastTerm);
        m_dotCount = 0;
    } else {
        m_ui->searchBox->setText(m_ui->searchBox->text() + QLatin1Char('.'));
        ++m_dotCount;
    }
}

void searchButton::gotSearchResult(const QList<PNFile *> &results, bool success, const QString &text)
{
    m_ui->searchBox->setEnabled(true);
    m_searching = false;
    // Forgetting the thread keeps the destructor from stopping or waiting for a search that has
    // already reported.
    m_searchThread.clear();
    // The receiver owns the files; without one they would be lost.
    if (success && isSignalConnected(QMetaMethod::fromSignal(&searchButton::searchResultNeedsPresentation)))
        emit searchResultNeedsPresentation(results, true, m_lastTerm);
    else
        qDeleteAll(results);
    if (m_animationTimer.isActive())
        m_animationTimer.stop();
    // Set after the animation has stopped, this removes the dots and leaves the plain term in the
    // box.
    m_ui->searchBox->setText(m_lastTerm);
    m_dotCount = 0;
    if (!success) {
        Pelto::MessageBoxRequest box;
        box.icon = QMessageBox::Warning;
        box.title = wl_tovena::instance()->productTitle();
        box.text = tr("Searching error...");
        box.informativeText = text;
        box.parent = this;
        // Asked last, when the box is enabled and the search state is idle again.
        Pelto::ControllerDialogs::current()->ask(box);
    }
}

void searchButton::searchRemoved(const QString &term)
{
    // Only the latest term is blocked from being repeated: after searches for "a" and then "b",
    // removing "a" changes nothing, while removing "b" lets "b" be searched again.
    if (term == m_lastTerm)
        m_lastTerm.clear();
}
