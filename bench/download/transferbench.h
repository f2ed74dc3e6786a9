// The transfer half of the download benchmark: one large file restored from the local service
// through the queue, the downloader and its instance, beside curl fetching the same address
// with the same headers; the bandwidth limit held over a while; the existing-file check's MD5
// beside openssl's; the peak memory of the transfer.
#pragma once

#include <QMap>
#include <QString>

namespace bench {

struct TransferFigures
{
    bool ok = false;
    qint64 bytes = 0;
    double oursMBps = 0;
    // From the request's start to the downloader's report, without the queue's steps.
    double transferOnlySeconds = 0;
    double curlMBps = 0;
    double curlNullMBps = 0;      // curl writing to /dev/null
    double oursCpuPerGib = 0;     // processor seconds of our process per GiB restored
    double curlCpuPerGib = 0;
    // Our processor seconds per GiB by the thread's name (mean of the rounds).
    QMap<QString, double> cpuByThread;
    double rateTarget = 0;
    double rateMeasured = 0;
    double rateErrorPct = 0;
    double md5MBps = 0;
    double opensslMd5MBps = 0;
    double peakMb = 0;
};

// `folder` holds the service's data and the restored files; sizes in MiB, the rate run in s.
TransferFigures runTransferBench(const QString &folder, qint64 fileMb, int rateSeconds, qint64 rate);

}
