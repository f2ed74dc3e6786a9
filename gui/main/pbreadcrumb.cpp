/*
 * Shows one path element in a label, as a rich-text link or as plain text. A click on the link
 * goes from QLabel's linkActivated through linkActivatedSlot() to linkClicked(), which carries no
 * argument.
 */
#include "pbreadcrumb.h"

namespace {

const char kPlainStyle[] = "padding:0px;";
const char kBoldStyle[] = "font-weight:bold;padding:0px;";

}

PBreadCrumb::PBreadCrumb(bool first, const QString &name, QWidget *parent)
    : QLabel(parent)
    , m_first(first)
    , m_name(name)
{
    setMargin(0);
    setIndent(0);
    connect(this, &QLabel::linkActivated, this, &PBreadCrumb::linkActivatedSlot);
    setLinked(false);
}

// Does not look at m_bold: a crumb other than the first comes out plain, so setBold(true) has to
// follow this call.
void PBreadCrumb::setLinked(bool linked)
{
    m_linked = linked;
    if (linked) {
        const QString link = QStringLiteral("<a href=\"#\" style=\"color:#0092b2;\">%1</a> ").arg(m_name.toHtmlEscaped());
        setTextFormat(Qt::RichText);
        setText(m_first ? link : QStringLiteral("<span style=\"color:black\">/</span> ") + link);
    } else {
        setTextFormat(Qt::PlainText);
        setText(m_first ? QStringLiteral("%1 ").arg(m_name) : QStringLiteral("/ %1 ").arg(m_name));
    }
    // The first crumb stays bold whatever else is asked of it.
    setStyleSheet(QLatin1String(m_first ? kBoldStyle : kPlainStyle));
}

void PBreadCrumb::setBold(bool bold)
{
    m_bold = bold;
    applyStyle();
}

void PBreadCrumb::setSearchText(const QString &text)
{
    // The search text replaces the name, so a later setLinked() shows it too.
    m_name = text;
    m_bold = true;
    setTextFormat(Qt::PlainText);
    setText(QStringLiteral("/ %1").arg(text));
    setStyleSheet(QLatin1String(kBoldStyle));
}

void PBreadCrumb::linkActivatedSlot(const QString &)
{
    emit linkClicked();
}

void PBreadCrumb::applyStyle()
{
    setStyleSheet(QLatin1String(m_bold || m_first ? kBoldStyle : kPlainStyle));
}
