// The shadow-copy client of the locked-file path: handles one batch of copy operations. It
// chooses a private folder with room for the copies, asks the shadow-copy service (through a
// Requester) to copy the batch there, takes each copy that really came from this request,
// and reports the batch with one result state.
//
//   construction          choose the copy location (the temp folder's copy folder first,
//                         then one at the top of each other local drive with room)
//   startCopying()        name and clear each copy path, start the Requester (or, with no
//                         room, report without contacting the service)
//   copyingFinished()     judge each copy, completedCopy() exactly once
//
// Lives on the copy thread; its caller invokes startCopying() through the event loop and
// deletes it after completedCopy(). The operations belong to the caller; this object writes
// their copyPath and copied only before completedCopy().
//
// The folders for copies are private (0700) folders of the user, never a drive's root. A
// copy is taken only when it is new (made during this request) and has the source's size;
// everything else at a copy path is removed, and a second file of the same name waits for
// the next batch, since the copies of one batch share one folder.
#pragma once

#include "pcopyfileoperation.h"
#include "requester.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class VssBackup : public QObject
{
    Q_OBJECT

public:
    enum CopyState {
        Success = 0,
        NotEnoughSpace = 1,
        InvalidData = 2,
        ServiceFail = 3,
        Partial = 4,
        Unknown = 5,
    };
    Q_ENUM(CopyState)

    // Room kept free beside the copies on the chosen volume.
    static constexpr qint64 kSpareBytes = 536870912;

    // Chooses the copy location for the batch.
    explicit VssBackup(const QList<PCopyFileOperation *> &operations, QObject *parent = nullptr);
    ~VssBackup() override;

    // Ports and waits of the conversation; set before startCopying().
    void setLinkSettings(const Requester::Settings &settings) { m_linkSettings = settings; }

    CopyState state() const { return m_state; }
    QString copyLocation() const { return m_copyLocation; }
    bool hasNoSpace() const { return m_noSpace; }
    QList<PCopyFileOperation *> operations() const { return m_operations; }

    // The folder of copies on a drive whose top is `root`.
    static QString driveCopyFolder(const QString &root);

public slots:
    void startCopying();
    void copyingFinished();

signals:
    void completedCopy(QList<PCopyFileOperation *> operations, QPrivateSignal);

private:
    struct Candidate
    {
        // Where the free space is measured, and the folder the copies go to.
        QString measured;
        QString folder;
    };

    void chooseCopyLocation();
    QList<Candidate> candidates() const;
    // True when a file made by this request with the source's size lies at the copy path.
    bool isFreshCopy(const PCopyFileOperation *operation) const;
    void removeStaleCopy(const PCopyFileOperation *operation) const;
    // Marks each operation sent by its copy; true when at least one was copied.
    bool takeCopies(bool logEach);
    void complete(CopyState state);

    QList<PCopyFileOperation *> m_operations;
    // The operations that went out with the request (the others wait for a later batch).
    QList<PCopyFileOperation *> m_sent;
    QString m_copyLocation;
    bool m_noSpace = true;
    CopyState m_state = Unknown;
    bool m_completed = false;
    Requester::Settings m_linkSettings;
    Requester *m_requester = nullptr;
    QDateTime m_requestStart;
};
