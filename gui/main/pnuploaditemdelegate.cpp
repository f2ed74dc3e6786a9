/*
 * Decides for each cell between standard painting and a progress bar, asking the model afresh at
 * each paint.
 */
#include "pnuploaditemdelegate.h"

#include "transferprogressbar.h"

#include "puploadmodel.h"

pnUploadItemDelegate::pnUploadItemDelegate(QTableView *, QWidget *) : QStyledItemDelegate(nullptr)
{
}

pnUploadItemDelegate::~pnUploadItemDelegate() = default;

void pnUploadItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    if (index.column() != TransferProgressBar::kProgressColumn || !m_model) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row goes to the model unmapped, so the view's rows must be the model's own, with no
    // sorting proxy between.
    if (!m_model->isTransferring(index.row()))
        QStyledItemDelegate::paint(painter, option, index);
    TransferProgressBar::paint(painter, option, m_model->progressAt(index.row()));
}
