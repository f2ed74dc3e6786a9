#include "pdlq.h"

#include <QCryptographicHash>

namespace {
constexpr qint64 kUnreadableTime = 4294967295LL;
}

PDLq::PDLq(int type, const QString &name, const QString &queueId, qint64 folderId)
    : m_name(name), m_valid(true), m_queueId(queueId), m_folderId(folderId), m_status(PDownload::StatusParsed),
      m_type(type)
{
}

void PDLq::setModified(qint64 secs)
{
    if (secs > 0 && secs < kUnreadableTime)
        m_modified = secs;
}

void PDLq::setRevision(int revision)
{
    m_revision = revision;
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData((m_remotePath + QLatin1Char('/') + m_name).toLatin1());
    md5.addData(QByteArray::number(revision));
    m_key = QString::fromLatin1(md5.result().toHex());
}
