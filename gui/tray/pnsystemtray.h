// The tray icon with its menu and messages. Here only what the component functions and the
// controller use of it.
#pragma once

#include "peltolinks.h"
#include "blockstate.h"
#include "selectiveindex.h"
#include "syncmanagertypes.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace PTray {
class RequestHandler;
}

class PNSystemTray : public QObject
{
    Q_OBJECT

public:
    explicit PNSystemTray(QObject *parent = nullptr);

    void setVisible(bool visible) { m_visible = visible; }
    bool isVisible() const { return m_visible; }

    void enablePreferencesAction() { m_preferencesEnabled = true; }
    void enterMaintenance() { m_maintenance = true; }
    void leaveMaintenance() { m_maintenance = false; }
    void setStartupCheckDone() { m_started = true; }
    bool isInMaintenance() const { return m_maintenance; }

    QString language() const { return m_language; }
    // The pages asked for through StartTrayRequest, each once.
    QList<QUrl> requests() const { return m_requests; }
    PTray::RequestHandler *requestHandler() const { return m_requestHandler; }

    // A support-menu entry made from a partner link: its text key (translated in the
    // context PNSystemTray, where the catalogues hold it), the slot it is to be
    // connected to, and the link. The tray has no real menu yet; the entries are kept
    // in menu order for whoever builds it.
    struct LinkEntry
    {
        QString text;
        const char *slot;
        QString link;
    };
    PeltoLinks links() const { return m_links; }
    QList<LinkEntry> linkEntries() const { return m_linkEntries; }
    bool isHomePageEnabled() const { return m_homePageEnabled; }

    // The blocked index's last state; an empty state counts as no blocks.
    PSync::BlockState blockState() const { return m_blockState; }
    bool hasBlocks() const { return !m_blockState.isEmpty(); }
    // The status lines about remote folders and files that cannot be stored on this
    // computer: one for the folders, one for the files, none for a count of 0.
    QStringList selectiveStatusTexts() const;

public slots:
    void changeLanguage(const QString &language) { m_language = language; }
    void BlockStateUpdated(PSync::BlockState state) { m_blockState = state; }
    void SelectiveStateUpdate(PSync::SelectiveFilterState state) { m_selective = state; }
    void DisplayCommandError(PError::Error error) { m_lastError = error; }
    void openUpgrade();
    void TaskBarCreated() {}
    void showSystemTrayMessage(const QString &title, const QString &message, const QString &sender);
    void receiveLinks(PeltoLinks links);
    // Opens the page in the browser with a fresh login token.
    void StartTrayRequest(const QUrl &url);

signals:
    void showMainGui();
    void openGuiActionSignal();
    void quit();
    void prefWindowStart();
    void showAbout();
    void GotViewSharesCommand();
    void GotShareCommand(QStringList paths);
    void GotViewOnlineCommand(QStringList paths);

private:
    bool m_visible = false;
    bool m_preferencesEnabled = false;
    bool m_maintenance = false;
    bool m_started = false;
    QString m_language;
    PSync::BlockState m_blockState;
    PSync::SelectiveFilterState m_selective;
    PError::Error m_lastError;
    QList<QUrl> m_requests;
    PTray::RequestHandler *m_requestHandler;
    PeltoLinks m_links;
    QList<LinkEntry> m_linkEntries;
    bool m_homePageEnabled = false;
};
