/*
 * Runs one incomplete-file check at a time and turns its end into a queued completed().
 * delayed_start() makes and connects the check, addedFile() counts and passes on each path, and
 * checkFinished() copies the outcome before the check is released. A failed start and an abandoned
 * request end through the same queued signal, so the result fields are set before it is posted.
 */
#include "pincompletecheckrequest.h"

#include "incompletecheck.h"
#include "pnfile.h"

#include "plog.h"

namespace {
auto *icRequestLog = plog::logger("PIncompletecheckrequest");
}

namespace PSync {

const QString PIncompletecheckrequest::kDevice = QStringLiteral("Pelto");

PIncompletecheckrequest::PIncompletecheckrequest(QNetworkAccessManager *manager, const QString &webHost,
                                                 int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_webHost(webHost)
    , m_timeoutMs(timeoutMs)
{
}

PIncompletecheckrequest::~PIncompletecheckrequest()
{
    // The check is not given this object as parent, so it is deleted here; a null pointer is
    // harmless.
    delete m_check;
}

void PIncompletecheckrequest::delayed_start()
{
    if (m_check) {
        icRequestLog->warn("Incomplete check already running");
        return;
    }
    m_check = new PFTP::IncompleteCheck(kDevice, m_manager, m_webHost, m_timeoutMs, m_timeoutMs);
    // The file record lives only while the signal is emitted.
    connect(m_check, &PFTP::IncompleteCheck::addedFile, this, &PIncompletecheckrequest::addedFile,
            Qt::DirectConnection);
    connect(m_check, &PFTP::IncompleteCheck::finished, this, &PIncompletecheckrequest::checkFinished);
    if (!m_check->start()) {
        // Nothing was sent, so no finished() will come: end here rather than wait forever.
        icRequestLog->error("Unable to start incomplete check");
        // Deleting it also nulls the QPointer, so a later delayed_start() is not turned away as
        // already running.
        delete m_check;
        m_succeeded = false;
        m_fileCount = 0;
        m_errorText = QStringLiteral("No network access");
        QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
    }
}

void PIncompletecheckrequest::addedFile(const PNFile *file)
{
    ++m_found;
    emit foundIncompleteFile(file->fullPath());
}

void PIncompletecheckrequest::checkFinished()
{
    PFTP::IncompleteCheck *check = m_check;
    if (!check)
        return;
    if (check->failed()) {
        m_errorText = check->errorText();
        m_fileCount = 0;
        m_succeeded = false;
    } else {
        m_succeeded = true;
        // m_found is not reset by a retry: 2 files before a refusal and 3 after it give 5.
        m_fileCount = m_found;
    }
    noteRefusal(check->authFailed(), check->accountLocked());
    m_check = nullptr;
    check->deleteLater();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

bool PIncompletecheckrequest::retryRequest(QNetworkAccessManager *manager)
{
    resetErrorState();
    m_manager = manager;
    if (m_check) {
        // deleteLater() leaves the old check alive until the event loop runs. Still connected, its
        // late finished() would make checkFinished() judge the new check instead.
        m_check->disconnect(this);
        m_check->deleteLater();
        m_check = nullptr;
    }
    delayed_start();
    return true;
}

void PIncompletecheckrequest::abandonRequest()
{
    m_succeeded = false;
    resetErrorState();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

QString PIncompletecheckrequest::requestDescription() const
{
    return QStringLiteral("IncompleteCheck");
}

}
