// The reply handler of sharing a folder: fills the share request's result from the reply
// (the new share's id and web address, or why it failed) for its creator to take back.
#pragma once

#include "preplyhandler.h"
#include "psyncrequests.h"

namespace PSync {

class PShareFolderParser : public PReplyHandler
{
    Q_OBJECT

public:
    PShareFolderParser(QNetworkReply *reply, const PSyncShareRequest &request, QObject *parent = nullptr);

    PSyncShareRequest request() const { return m_request; }

protected:
    void judgeReply(QNetworkReply *reply) override;

private:
    PSyncShareRequest m_request;
};

}
