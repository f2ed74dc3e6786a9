// Paints the download table's rows: a progress bar in the Progress column of a row that is
// being confirmed or downloaded, the standard cell everywhere else (a queued, finished or
// failed row shows the model's own text). Made by the main window without parent; it keeps
// the model it reads (not owned) and owns nothing. GUI thread.
#pragma once

#include <QStyledItemDelegate>

class QTableView;
namespace PDownload {
class PDownloadGuiModel;
}

class pnDownloadItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The view and the window are not used: the delegate has no parent.
    pnDownloadItemDelegate(QTableView *view = nullptr, QWidget *window = nullptr);
    ~pnDownloadItemDelegate() override;

    void setModel(PDownload::PDownloadGuiModel *model) { m_model = model; }
    PDownload::PDownloadGuiModel *model() const { return m_model; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    PDownload::PDownloadGuiModel *m_model = nullptr;
};
