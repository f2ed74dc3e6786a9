#include "uploadinstance.h"

namespace PUpload {

UploadInstance::UploadInstance(const PNFLq &row, QObject *parent) : QObject(parent), m_row(row)
{
}

UploadInstance::~UploadInstance() = default;

void UploadInstance::setAction(UploadFileAction action)
{
    // Leaving a stage that counts its own bytes starts the progress again from nothing.
    if (m_action == Checksumming || m_action == WaitingForOther || m_action == AuthError) {
        m_bytesDone = 0;
        m_row.setProgress(0);
    }
    if (action == m_action)
        return;
    m_action = action;
    emit updateProgress(m_row, m_action);
}

}
