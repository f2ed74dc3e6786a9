#include "psharedfiledialog.h"
#include "ui_psharedfiledialog.h"

#include "guilog.h"

#include "pnsettings.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>

namespace {

// The area of the panel inside the backdrop that covers the main window.
constexpr int kSharePanelWidth = 640;
constexpr int kSharePanelHeight = 480;
constexpr int kAddressPointSize = 11;

}

PSharedFileDialog::PSharedFileDialog(const QString &name, const QString &path, int width, int height, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PSharedFileDialog>())
    , m_itemName(name)
    , m_itemPath(path)
{
    ui->setupUi(this);
    // A main window smaller than the panel gets no margins rather than a panel cut off.
    const int sideMargin = qMax(0, qRound((width - kSharePanelWidth) / 2.0));
    const int topMargin = qMax(0, qRound((height - kSharePanelHeight) / 2.0));
    ui->verticalLayout_3->setContentsMargins(sideMargin, topMargin, sideMargin, topMargin);
    resize(width, height);

    QFont font = ui->label->font();
    font.setPointSize(kAddressPointSize);
    ui->label->setFont(font);
    ui->copyButton->hide();

    ui->publicUrl->setText(tr("Public url"));
    ui->label->setText(tr("Loading url..."));
    ui->closeButton->setText(tr("Close"));
    ui->copyButton->setText(tr("Copy url"));

    // Asked once the dialog is shown.
    QTimer::singleShot(0, this, &PSharedFileDialog::delayedStart);
}

PSharedFileDialog::~PSharedFileDialog() = default;

bool PSharedFileDialog::isSafePublicId(const QString &publicId)
{
    static const QRegularExpression safe(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
    return safe.match(publicId).hasMatch();
}

void PSharedFileDialog::delayedStart()
{
    emit shareFile(m_itemPath, true);
}

void PSharedFileDialog::callShare(bool on)
{
    emit shareFile(m_itemPath, on);
    if (!on)
        QTimer::singleShot(0, this, [this] { emit closedByUser(); });
}

void PSharedFileDialog::on_closeButton_clicked()
{
    emit closedByUser();
}

void PSharedFileDialog::on_copyButton_clicked()
{
    if (m_shareUrl.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_shareUrl, QClipboard::Clipboard);
}

void PSharedFileDialog::gotShareInformation(const QString &path, const QString &publicId, bool shared, bool failed)
{
    Q_UNUSED(path)
    Q_UNUSED(shared)
    if (failed) {
        showFailure();
        return;
    }
    // The id comes from the service and goes into rich text that opens links: anything but
    // the id's own characters could change the link or the markup.
    if (!isSafePublicId(publicId)) {
        guiLog()->error(QStringLiteral("Refusing the public id given for %1"), m_itemPath);
        showFailure();
        return;
    }
    m_shareUrl = wl_tovena::instance()->homeHost() + QStringLiteral("/p/") + PNSettings::instance()->uname()
        + QLatin1Char('/') + publicId;
    const QString shown = m_shareUrl.toHtmlEscaped();
    ui->label->setText(QStringLiteral("<a href=\"https://%1\">%1</a>").arg(shown));
    ui->label->setOpenExternalLinks(true);
    ui->label->adjustSize();
    ui->copyButton->show();
}

void PSharedFileDialog::showFailure()
{
    m_shareUrl.clear();
    ui->label->setText(tr("An error occurred when attempting to create a public url. Please try again "));
    ui->label->adjustSize();
    ui->copyButton->hide();
}
