// One element of the path bar above the Restore page's file table: a folder level (or a
// search) by its name. Earlier levels are links the user clicks to go back up; the last is
// plain bold text, and the first never has a "/" in front and is always bold. The main window
// makes, links and removes the crumbs and maps each click to the crumb's position.
//
// Names come from the service: a linked crumb puts its name into HTML escaped, an unlinked
// one shows it as plain text, so a folder named like markup shows as typed. Owned by the
// bar's widget; GUI thread.
#pragma once

#include <QLabel>
#include <QString>

class PBreadCrumb : public QLabel
{
    Q_OBJECT

public:
    // Unlinked at first.
    PBreadCrumb(bool first, const QString &name, QWidget *parent = nullptr);

    bool isFirst() const { return m_first; }
    bool isLinked() const { return m_linked; }
    bool isBold() const { return m_bold; }
    QString name() const { return m_name; }

    void setLinked(bool linked);
    // Bold when asked or when first; the text stays.
    void setBold(bool bold);
    // The crumb of a search: "/ <text>", bold.
    void setSearchText(const QString &text);
    void markSearch(bool search = true) { m_search = search; }
    bool isSearch() const { return m_search; }

public slots:
    // The target ("#") is not looked at.
    void linkActivatedSlot(const QString &link);

signals:
    void linkClicked();

private:
    void applyStyle();

    bool m_first;
    bool m_linked = false;
    bool m_bold = false;
    bool m_search = false;
    QString m_name;
};
