/*
 * Chooses for each cell between the standard painting and a progress bar, which needs the progress
 * column, a model and a status for the row.
 */
#include "pndownloaditemdelegate.h"

#include "transferprogressbar.h"

#include "pdownloadguimodel.h"

pnDownloadItemDelegate::pnDownloadItemDelegate(QTableView *, QWidget *) : QStyledItemDelegate(nullptr)
{
}

pnDownloadItemDelegate::~pnDownloadItemDelegate() = default;

void pnDownloadItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    // The model is tested before it is asked, so a delegate without one paints standard cells.
    if (index.column() != TransferProgressBar::kProgressColumn || !m_model || !m_model->statusAt(index.row())) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    TransferProgressBar::paint(painter, option, m_model->progressAt(index.row()));
}
