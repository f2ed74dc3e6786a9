// The capacity refresh: reads the user's record and stores the account's capacity and
// usage in the application state.
#pragma once

#include "pftptask.h"

namespace PFTP {

class UpdateUsageInformationTask : public PftpTask
{
    Q_OBJECT

public:
    explicit UpdateUsageInformationTask(QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override;

private slots:
    void _finished();
};

}
