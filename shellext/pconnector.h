// The overlay question of one overlay identifier: filters items that can never carry an
// overlay on the asking thread, and turns every other question into a request for the link
// worker, blocking the asking thread until the worker answers (which it always does: from
// its cache, by the main program, on its time-out, or when the link drops).
//
// One connector per overlay identifier object, made on the Explorer thread that makes the
// object and living there (its slots run when that thread pumps Qt events); never destroyed
// by the identifiers. Its queue belongs to the worker once registered. query() may be
// called on any thread at once.
#pragma once

#include "overlayrequest.h"

#include <QFileInfo>
#include <QObject>
#include <QStringList>

class PAreaMap;
class PConnectionState;
class PVentilator;

// What a connector works with; an empty field takes the process's own.
struct PConnectorContext
{
    PVentilator *worker = nullptr;
    PConnectionState *state = nullptr;
    PAreaMap *areaMap = nullptr;
};

class PConnector : public QObject
{
    Q_OBJECT
public:
    explicit PConnector(int kind, const PConnectorContext &context = PConnectorContext());
    ~PConnector() override;

    int kind() const { return m_kind; }
    // Whether the item carries this connector's overlay; blocks until the worker answers.
    bool query(const QFileInfo &item);

public slots:
    void init();
    void root_paths_updated(QStringList paths);
    void client_connected();
    void client_disconnected();

private:
    const int m_kind;
    PConnectorContext m_context;
    bool m_initialised = false;
    PQueue<PTcpRequest *> *m_queue = nullptr;
};
