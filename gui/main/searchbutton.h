// The search box of the Restore page: the user types a term and presses Return; while the
// search runs on a thread of its own (searchResultParser) the box is disabled and shows the
// term with a growing row of dots. Its result is handed on through
// searchResultNeedsPresentation(files, true, term), whose receiver owns the files; a failed
// search is told in a warning box through the program's dialogs.
//
// An empty box shows the placeholder "Search" again 50 ms after it lost the focus or after
// Return; the focus coming into the box takes the placeholder away. The term searched last
// is not searched again until its search node is removed (searchRemoved).
//
// A child of the main window, GUI thread only. A search still running when the box goes is
// stopped, and its thread waited for.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class PNFile;
class QThread;
class focusLineEdit;
class retardStyle;

namespace Ui {
class searchButton;
}

// The search box's intervals; tests shorten them.
struct searchButtonTiming
{
    // After the box was left empty, until the placeholder comes back.
    int clearMs = 50;
    // Between two steps of the searching animation.
    int animationMs = 250;
};

class searchButton : public QWidget
{
    Q_OBJECT

public:
    using Timing = searchButtonTiming;
    // Dots after the term before the animation starts again with the bare term.
    static constexpr int kMaxDots = 5;

    explicit searchButton(QWidget *parent = nullptr, const Timing &timing = Timing());
    ~searchButton() override;

    // Called by the main window's retranslation: an idle box shows the placeholder anew.
    void retranslate();

    focusLineEdit *box() const;
    bool isSearching() const { return m_searching; }
    QString lastTerm() const { return m_lastTerm; }
    QString placeholder() const { return m_placeholder; }
    bool isClearTimerActive() const { return m_clearTimer.isActive(); }

public slots:
    void searchRemoved(const QString &term);
    void gotSearchResult(const QList<PNFile *> &results, bool success, const QString &text);
    void returnKeyPressed();
    void clearTimerExpired();
    void abortClearTimer();
    void focused(bool in);
    void on_searchBox_textChanged(const QString &text);
    void searchTimerExpiration();

signals:
    void searchResultNeedsPresentation(const QList<PNFile *> &results, bool success, const QString &term);
    // Asks the running search to stop (it then reports nothing).
    void stopSearchRequested(QPrivateSignal);

private:
    void startClearTimer();

    std::unique_ptr<Ui::searchButton> m_ui;
    QString m_currentText;
    QString m_placeholder;
    QTimer m_clearTimer;
    int m_dotCount = 0;
    QTimer m_animationTimer;
    bool m_searching = false;
    QString m_lastTerm;
    Timing m_timing;
    // Owned here, not by the line edit (a widget does not own its style); made after the
    // form, so that it is deleted after the line edit.
    retardStyle *m_style = nullptr;
    QPointer<QThread> m_searchThread;
};
