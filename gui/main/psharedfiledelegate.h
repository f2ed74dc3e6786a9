// The delegate of the share column (column 3) of the main window's remote file table: a file
// or revision row gets a Share or Unshare button as its editor (the table keeps editors open
// in that column), any other row an empty widget. A click on a button is told as
// shareLinkClicked(row), the row of the table the button was made for.
//
// Made without parent by the main window, which hands it the table's proxy (not owned) and
// installs it for column 3. GUI thread only.
#pragma once

#include <QItemDelegate>
#include <QPointer>

class QSignalMapper;
class pnModelFilterProxy;

class PSharedFileDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kShareColumn = 3;

    // Neither is kept: the view and the window own their delegates themselves.
    PSharedFileDelegate(QObject *view = nullptr, QObject *mainWindow = nullptr);

    void setModel(pnModelFilterProxy *proxy) { m_proxy = proxy; }
    pnModelFilterProxy *model() const { return m_proxy; }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

signals:
    void shareLinkClicked(int row);

private:
    QSignalMapper *m_mapper;
    QPointer<pnModelFilterProxy> m_proxy;
};
