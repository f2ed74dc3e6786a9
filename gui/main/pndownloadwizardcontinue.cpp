/*
 * Turns a selection in the tree into a staged download queue and then commits or drops it.
 * prepareDownload() hands files and folders to a parser on a thread of its own, whose signals
 * bring the running totals and at last the queue's id; meanwhile timers watch the chosen folder
 * and its free space. The start button opens only when both sides are done: the listing is ready,
 * the location is usable, the backup folders are known and the space is enough. Start and cancel
 * exclude each other through m_committed and m_cancelled.
 */
#include "pndownloadwizardcontinue.h"
#include "ui_pndownloadwizardcontinue.h"

#include "treeitem.h"
#include "treemodel.h"

#include "dialogs.h"
#include "pathnamechecks.h"
#include "pdlparser.h"
#include "pdlq.h"
#include "pdownloadqueue.h"
#include "sizetotext.h"

#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QAction>
#include <QBitmap>
#include <QFileInfo>
#include <QPixmap>
#include <QSet>
#include <QThread>
#include <QTimer>

namespace {

plog::Logger *wizardLog()
{
    static plog::Logger *const log = plog::logger("PDLWC");
    return log;
}

// The area of the panel inside the backdrop that covers the main window.
constexpr int kPanelWidth = 640;
constexpr int kPanelHeight = 400;
constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;

const QString kUserQueue = QStringLiteral("UserQueue");
const QString kCompleted = QStringLiteral("COMPLETED");

// One user download of a file row, or of a revision row under its file's path and name.
PDLq recordOf(const treeItem *item)
{
    // A revision is stored under its parent's path and name but with its own size, times and
    // checksum where these come from the item itself. A revision without a parent stands for
    // itself.
    const treeItem *file = item->isRevision() && item->parent() ? item->parent() : item;
    PDLq record(PDownload::UserDownload, file->name(), kUserQueue, 0);
    record.setRemotePath(QLatin1Char('/') + file->path());
    record.setRemoteSize(item->size());
    record.setCreated(item->created());
    record.setModified(item->modified());
    record.setChecksum(item->md5());
    record.setRemoteState(kCompleted);
    record.setRelativeBase(QStringLiteral("/"));
    // Last: the record's key is made from its path and name.
    record.setRevision(item->isRevision() ? item->revisionNumber() : -1);
    return record;
}

}

pnDownloadWizardContinue::Services pnDownloadWizardContinue::defaultServices()
{
    Services services;
    services.freeSpaceGb = [](const QString &path) { return ::freeSpaceGb(path); };
    services.commitToQueue = &PDownload::PDownloadQueue::commitToQueue;
    services.dropQueue = &PDownload::PDownloadQueue::dropQueue;
    return services;
}

pnDownloadWizardContinue::pnDownloadWizardContinue(QAbstractItemModel *model, const QModelIndexList &selection,
                                                   int width, int height, QWidget *parent, const Services &services)
    : QWidget(parent)
    , m_services(services)
    , m_ui(std::make_unique<Ui::pnDownloadWizardContinue>())
    , m_model(model)
{
    const Services defaults = defaultServices();
    // Each service is filled in by itself, so a caller may replace just one. This must come before
    // the first space check further down, which calls freeSpaceGb.
    if (!m_services.freeSpaceGb)
        m_services.freeSpaceGb = defaults.freeSpaceGb;
    if (!m_services.commitToQueue)
        m_services.commitToQueue = defaults.commitToQueue;
    if (!m_services.dropQueue)
        m_services.dropQueue = defaults.dropQueue;

    m_ui->setupUi(this);
    m_ui->cancelButton->setText(tr("Cancel"));
    m_ui->startDownloadButton->setText(tr("Start download"));
    m_ui->statusLabelValue->setText(tr("Waiting for server"));
    m_ui->statusLabelValueHeader->setText(tr("Preparing download"));
    m_ui->spaceAvaliableStatusIconLabel->hide();

    m_recheckTimer = new QTimer(this);
    m_recheckTimer->setSingleShot(true);
    connect(m_recheckTimer, &QTimer::timeout, this, &pnDownloadWizardContinue::triggerDelayedUpdateOfSpace);

    m_selection = selection;
    // The margins centre the panel: a width of 1000 leaves (1000 - 640) / 2 = 180 at each side,
    // and a window smaller than the panel gets 0, not a negative margin.
    const int sideMargin = qMax(0, qRound((width - kPanelWidth) / 2.0));
    const int topMargin = qMax(0, qRound((height - kPanelHeight) / 2.0));
    m_ui->failframe->setContentsMargins(sideMargin, topMargin, sideMargin, topMargin);
    resize(width, height);

    m_ui->choseLocationUri->setText(PNSettings::instance()->lastDownloadLocation());
    triggerDelayedUpdateOfSpace();

    m_ui->startDownloadButton->setEnabled(false);
    m_ui->checkBox->hide();
    auto *escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(escape, &QAction::triggered, this, &pnDownloadWizardContinue::on_cancelButton_clicked);
    addAction(escape);
}

pnDownloadWizardContinue::~pnDownloadWizardContinue()
{
    wizardLog()->debug("Cleaning up downloadwizardcontinue ui");
}

void pnDownloadWizardContinue::setMountPointList(const QStringList &paths)
{
    // An empty list counts as an answer as well: the flag, not the list, ends the wait in
    // triggerDelayedUpdateOfSpace().
    m_backupFolders.append(paths);
    m_backupFoldersKnown = true;
}

void pnDownloadWizardContinue::forceIntermediatePath(const QString &name)
{
    m_forceIntermediate = true;
    m_intermediateName = name;
}

pnDownloadWizardContinue::Preparation pnDownloadWizardContinue::prepare(const QAbstractItemModel *model,
                                                                       const QModelIndexList &selection)
{
    Preparation out;
    QSet<const treeItem *> seen;
    for (const QModelIndex &index : selection) {
        if (model && index.model() != model) {
            wizardLog()->error("Skipping an index of another model");
            continue;
        }
        const treeItem *item = treeModel::itemFromIndex(index);
        // Several indexes may lead to one item; it is taken once, so its size is not counted
        // twice.
        if (!item || item->isUp() || seen.contains(item))
            continue;
        seen.insert(item);
        // One such item sets the option for the whole parser, not just for itself.
        if (item->isInTrash()) {
            wizardLog()->trace("%1 has deleted parent %2 ", item->path(), item->remotePath());
            out.includeDeleted = true;
        }
        if (item->hasDetails()) {
            out.records.append(recordOf(item));
        } else {
            wizardLog()->trace("Adding folder %1", item->path());
            out.folders.append(QLatin1Char('/') + item->path());
        }
    }
    return out;
}

void pnDownloadWizardContinue::prepareDownload()
{
    if (m_prepared) {
        wizardLog()->error("The download is prepared already");
        return;
    }
    m_prepared = true;
    m_ready = false;
    m_totalBytes = 0;
    m_totalFiles = 0;
    const Preparation preparation = prepare(m_model, m_selection);
    m_hasFileRecords = !preparation.records.isEmpty();
    m_folders = preparation.folders;
    // First totals from the selected files alone, say 2 files and 30 bytes for sizes 10 and 20;
    // the parser's own figures replace them later.
    for (const PDLq &record : preparation.records) {
        ++m_totalFiles;
        m_totalBytes += record.remoteSize();
    }

    auto *parser = new PDownload::PDownloadParser;
    if (preparation.includeDeleted)
        parser->setIncludeDeleted();
    // The direct calls on the parser come before moveToThread(); after it the parser belongs to
    // the other thread and is reached by signals and the queued call only.
    parser->addFiles(preparation.records);
    for (const QString &folder : preparation.folders)
        parser->addRequest(folder);

    auto *thread = new QThread;
    m_parserThread = thread;
    thread->start();
    parser->moveToThread(thread);
    connect(parser, &PDownload::PDownloadParser::parseProgress, this, &pnDownloadWizardContinue::updateFromParser);
    connect(parser, &PDownload::PDownloadParser::completedParsing, this, &pnDownloadWizardContinue::parseCompleted);
    // Kept so that the start button can cut it: both start and cancel send closedByUser(), but
    // only a cancel may stop the parser.
    m_stopParser = connect(this, &pnDownloadWizardContinue::closedByUser, parser,
                           &PDownload::PDownloadParser::stoprightnow);
    connect(parser, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    startPrepareText();
    // Posted last, when the connections stand, so no early signal of the parser is missed.
    if (!QMetaObject::invokeMethod(parser, "startLoading", Qt::QueuedConnection))
        wizardLog()->error("Could not start the download listing");
}

void pnDownloadWizardContinue::triggerDelayedUpdateOfSpace()
{
    // A check still pending after typing is taken over by this one. With the pointer null, the
    // next keystroke makes a new timer.
    if (m_spaceTimer) {
        m_spaceTimer->stop();
        // It may be the timer whose timeout runs this.
        m_spaceTimer->deleteLater();
        m_spaceTimer = nullptr;
    }
    m_recheckTimer->stop();
    ++m_spaceRetries;

    const QString location = m_ui->choseLocationUri->text();
    // -2 stands for a missing location and is set here, -3 for one that is not a folder; 0 and
    // other negative values count as a read error. Only a positive figure makes the location
    // usable: 12.5 is shown as 12.50 GB.
    m_freeGb = QFileInfo::exists(location) ? m_services.freeSpaceGb(location) : -2;
    QString message;
    m_locationOk = false;
    if (m_freeGb != -1 && m_freeGb > 0) {
        message = tr("Space avaliable at chosen location %1 GB").arg(QString::number(double(m_freeGb), 'f', 2));
        m_locationOk = true;
    } else if (m_freeGb == -2) {
        message = tr("The location does not exist. Cannot calculate avaliable space...");
    } else if (m_freeGb == -3) {
        message = tr("The location is not a folder. Cannot download to this location");
    } else {
        message = tr("Error getting disk space from system");
    }
    if (!m_locationOk)
        m_ui->startDownloadButton->setEnabled(false);

    // A good location waits for setMountPointList() for as long as it takes: this branch returns
    // before the limit on checks.
    if (m_locationOk && !m_backupFoldersKnown) {
        m_ui->spaceAvaliableValue->setText(tr("Waiting for database..."));
        scheduleRecheck(m_services.timing.backupFoldersWaitMs);
        return;
    }
    m_ui->spaceAvaliableValue->setText(message);
    updateStartButton();
    // A bad location is looked at again, since it may become available later. Counted from 0 with
    // a limit of 3, checks 1 and 2 plan another and the third does not.
    if (!m_locationOk && m_spaceRetries < m_services.timing.maxChecks)
        scheduleRecheck(m_services.timing.recheckMs);
}

void pnDownloadWizardContinue::scheduleRecheck(int ms)
{
    m_recheckTimer->start(ms);
}

void pnDownloadWizardContinue::updateStartButton()
{
    // Until the listing has succeeded the button stays off, as the constructor left it.
    if (!m_ready)
        return;
    if (!m_locationOk || !m_backupFoldersKnown) {
        setSpaceIcon(ErrorIcon);
        m_ui->startDownloadButton->setEnabled(false);
        return;
    }
    // In units of 1024 * 1024 * 1024 bytes: 3221225472 bytes need 3.0, and as the comparison is
    // strict, exactly 3.0 free does not fit.
    const float neededGb = float(double(m_totalBytes) / kBytesPerGb);
    if (neededGb < 0)
        return;
    const bool fits = m_freeGb > neededGb;
    setSpaceIcon(fits ? CheckIcon : ErrorIcon);
    m_ui->startDownloadButton->setEnabled(fits);
    // A usable location is remembered even when the space is short.
    PNSettings::instance()->setLastDownloadLocation(m_ui->choseLocationUri->text());
}

void pnDownloadWizardContinue::setSpaceIcon(int icon)
{
    QLabel *label = m_ui->spaceAvaliableStatusIconLabel;
    if (icon == NoIcon) {
        label->hide();
        return;
    }
    const QPixmap pixmap(icon == CheckIcon ? QStringLiteral(":images/check24") : QStringLiteral(":images/error24"));
    label->setPixmap(pixmap);
    label->setMask(pixmap.mask());
    if (label->isHidden())
        label->show();
}

void pnDownloadWizardContinue::on_choseLocationUri_textEdited(const QString &)
{
    startDelayedUpdateOfSpace();
    // Set to zero while the check is still waiting, so that one counts as the first.
    m_spaceRetries = 0;
}

void pnDownloadWizardContinue::startDelayedUpdateOfSpace()
{
    // The check waits for the typing to stop, automatic ones included.
    m_recheckTimer->stop();
    if (!m_spaceTimer) {
        m_spaceTimer = new QTimer(this);
        m_spaceTimer->setSingleShot(true);
        connect(m_spaceTimer, &QTimer::timeout, this, &pnDownloadWizardContinue::triggerDelayedUpdateOfSpace);
    }
    // Only the first keystroke of a run changes the text and hides the icon; later ones just start
    // the delay anew.
    if (!m_spaceTimer->isActive()) {
        m_ui->spaceAvaliableValue->setText(tr("Calculating avaliable space..."));
        setSpaceIcon(NoIcon);
    } else {
        m_spaceTimer->stop();
    }
    m_spaceTimer->start(m_services.timing.typingDelayMs);
    // Off until the new location is checked, or a download could start into an unchecked folder.
    if (m_ui->startDownloadButton->isEnabled())
        m_ui->startDownloadButton->setEnabled(false);
}

void pnDownloadWizardContinue::on_choseLocationUri_editingFinished()
{
    triggerDelayedUpdateOfSpace();
    m_spaceRetries = 0;
}

void pnDownloadWizardContinue::on_choseLocationChangeButton_clicked()
{
    const QString chosen = Pelto::ControllerDialogs::current()->chooseFolder(
        {tr("Choose a folder to save the download in"), m_ui->choseLocationUri->text(), this});
    if (chosen.isEmpty())
        return;
    if (QFileInfo::exists(chosen))
        m_ui->choseLocationUri->setText(chosen);
    triggerDelayedUpdateOfSpace();
    m_spaceRetries = 0;
}

void pnDownloadWizardContinue::startPrepareText()
{
    if (!m_animationTimer) {
        m_animationTimer = new QTimer(this);
        connect(m_animationTimer, &QTimer::timeout, this, &pnDownloadWizardContinue::animateStatusText);
    }
    m_animationStep = 0;
    m_animationTimer->start(m_services.timing.animationMs);
}

void pnDownloadWizardContinue::animateStatusText()
{
    static const char *const kDots[] = {".", "..", "...", "....", ".....", ""};
    ++m_animationStep;
    // The first tick is step 1 and shows two dots; step 5 shows none and step 6 starts over with
    // one.
    m_ui->dotdotlabel->setText(QLatin1String(kDots[m_animationStep % 6]));
}

void pnDownloadWizardContinue::endPrepareText()
{
    if (m_animationTimer) {
        m_animationTimer->stop();
        m_animationTimer->deleteLater();
        m_animationTimer = nullptr;
    }
    m_ui->dotdotlabel->hide();
}

void pnDownloadWizardContinue::updateFromParser(qint64 files, qint64 bytes)
{
    endPrepareText();
    m_totalFiles = files;
    m_totalBytes = bytes;
    m_ui->statusLabelValue->setText(
        tr("Processing... %1 files %2 sofar").arg(QString::number(m_totalFiles), sizeToText(m_totalBytes)));
}

void pnDownloadWizardContinue::parseCompleted(bool failed, const QString &queueId, qint64 files, qint64 bytes)
{
    endPrepareText();
    // Stored before the tests: a failed or cancelled listing may have staged something under this
    // id too, and dropping it needs the id.
    m_queueId = queueId;
    m_totalFiles = files;
    m_totalBytes = bytes;
    if (m_cancelled) {
        // Cancelled while the result was on its way: nothing else would drop what was staged.
        if (m_services.dropQueue(m_queueId))
            m_dropped = true;
        return;
    }
    if (!failed) {
        m_ui->statusLabelValue->setText(tr("%1 files - %2").arg(QString::number(files), sizeToText(bytes)));
        m_ui->statusLabelValueHeader->setText(tr("Ready to download!"));
        m_ready = true;
    } else {
        m_ui->statusLabelValueHeader->setText(tr("%1 encountered an error").arg(wl_tovena::instance()->productName()));
        m_ui->statusLabelValue->setText(tr("Please try again later..."));
    }
    updateStartButton();
}

QString pnDownloadWizardContinue::commitPath() const
{
    QString path = m_ui->choseLocationUri->text();
    // Separators at the end go, so that D:/Data// and D:/Data give the same path when a sub-folder
    // is added below.
    while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    if (!QFileInfo::exists(path))
        wizardLog()->debug("%1 ERROR NO SUCH PATH", path);
    if (!m_forceIntermediate || m_intermediateName.isEmpty())
        return path;
    // A folder's change log places its files below a folder of its own name already;
    // naming it once more would nest the restore twice.
    bool named = !m_hasFileRecords && !m_folders.isEmpty();
    // Compares the last parts: with the name Docs, the folders /a/Docs and /b/Docs leave the
    // chosen path as it is, while a further /b/Other, or a single file in the selection, puts Docs
    // below it.
    for (const QString &folder : m_folders)
        named = named && folder.section(QLatin1Char('/'), -1) == m_intermediateName;
    if (named)
        return path;
    // The name comes from the service: it must stay one level below the chosen folder.
    if (!PSync::isSafeName(m_intermediateName)) {
        wizardLog()->error("Not restoring into the sub-folder '%1'", m_intermediateName);
        return path;
    }
    return path + QLatin1Char('/') + m_intermediateName;
}

void pnDownloadWizardContinue::on_startDownloadButton_clicked()
{
    if (!m_ready || m_committed || m_cancelled)
        return;
    // Set before the signals, so a cancel that a receiver causes finds the decision made.
    m_committed = true;
    // The parser may still be alive: a stop after the commit would drop the committed queue.
    QObject::disconnect(m_stopParser);
    if (m_spaceTimer)
        m_spaceTimer->stop();
    // No space check may run any more and change the button or the remembered location.
    m_recheckTimer->stop();
    const QString path = commitPath();
    emit committedQueue(m_totalFiles, m_totalBytes);
    if (!m_services.commitToQueue(m_queueId, path))
        wizardLog()->error("Could not commit the download %1 to %2", m_queueId, path);
    emit closedByUser();
}

void pnDownloadWizardContinue::on_cancelButton_clicked()
{
    if (m_committed || m_cancelled)
        return;
    // Set before closedByUser() tells the parser to stop: a result already on its way then finds
    // the flag, and parseCompleted() drops its queue.
    m_cancelled = true;
    if (m_spaceTimer)
        m_spaceTimer->stop();
    m_recheckTimer->stop();
    emit closedByUser();
    // Once the parser has ended nothing else drops what it staged; before that its stop
    // does, or its result, which still reaches this wizard, does.
    if (!m_queueId.isEmpty() && !m_dropped && m_services.dropQueue(m_queueId))
        m_dropped = true;
    hide();
    // Deferred, as this runs inside a signal of the wizard's own button or action.
    deleteLater();
}
