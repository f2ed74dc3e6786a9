// The account-locked dialog's check: is the account still locked?
#pragma once

#include "pftptask.h"

namespace PFTP {

class ResolveLockPronblemTask : public PftpTask
{
    Q_OBJECT

public:
    explicit ResolveLockPronblemTask(QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override;

    // After a successful completion: the service still reports the account locked.
    bool isLocked() const { return m_locked; }

private slots:
    void _finished();

private:
    bool m_locked = false;
};

}
