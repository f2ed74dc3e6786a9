// One revision of a stored file as the service describes it: number, state, times, size,
// MIME type, MD5 and an optional redirect path.
#pragma once

#include <QMetaType>
#include <QString>

class QXmlStreamReader;

class PNFileRevision
{
public:
    PNFileRevision() = default;
    // Reads one revision element: the start tag the reader stands on, or else the next one.
    explicit PNFileRevision(QXmlStreamReader *reader);

    qint64 number() const { return m_number; }
    QString state() const { return m_state; }
    qint64 created() const { return m_created; }
    qint64 modified() const { return m_modified; }
    QString mime() const { return m_mime; }
    qint64 size() const { return m_size; }
    QString md5() const { return m_md5; }
    qint64 updated() const { return m_updated; }
    QString redirectPath() const { return m_redirectPath; }
    bool hasRedirect() const { return m_hasRedirect; }

    // A number, an MD5 and a state.
    bool isValid() const;
    // The state is exactly "COMPLETED".
    bool isCompleted() const;

private:
    qint64 m_number = 0;
    QString m_state;
    qint64 m_created = 0;
    qint64 m_modified = 0;
    QString m_mime;
    qint64 m_size = 0;
    QString m_md5;
    qint64 m_updated = 0;
    QString m_redirectPath;
    bool m_hasRedirect = false;
};

Q_DECLARE_METATYPE(PNFileRevision)
