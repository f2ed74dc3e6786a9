// The service's application object: an exception that escapes an event handler (every error
// of the ZeroMQ binding is one) is logged and answered with socketInUse(), and the event loop
// goes on.
#pragma once

#include <QCoreApplication>

class PExcCoreApplication : public QCoreApplication
{
    Q_OBJECT

public:
    PExcCoreApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

signals:
    void socketInUse();
};
