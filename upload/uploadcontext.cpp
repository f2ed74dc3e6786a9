/*
 * Makes the shared upload context on first use and keeps its credentials and account record
 * current from two signals. The context pointer is set before the component instance exists, and
 * both slots write through that pointer without a null check. The TLS configuration is built anew
 * on each call and handed to the caller, not stored here.
 */
#include "uploadcontext.h"

#include "applicationstate.h"
#include "pnsettings.h"

#include "plog.h"

#include <QFile>
#include <QSslCertificate>

// The deployment's resources (the CA bundle) live in a static library.
static void initDeploymentResources()
{
    // The macro declares the resource's init function where it is expanded, so it has to stand
    // outside any namespace; inside PUpload the linker would look for the wrong name.
    Q_INIT_RESOURCE(deployment);
}

namespace PUpload {

namespace {

const QString kRootBundle = QStringLiteral(":/certs/ca-bundle.pem");

UploadContext *s_context = nullptr;

}

UploadContext *uploadContext()
{
    // Only the engine thread asks (and tests on their one thread).
    if (!s_context) {
        s_context = new UploadContext;
        new ComponentInstance;
    }
    return s_context;
}

void setUploadTimings(const UploadTimings &timings)
{
    uploadContext()->timings = timings;
}

QSslConfiguration uploadTlsConfiguration()
{
    initDeploymentResources();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile bundle(kRootBundle);
    if (bundle.open(QIODevice::ReadOnly)) {
        // The bundle is appended to the system's list, so certificates trusted there stay trusted.
        // If it cannot be opened, the default configuration is returned.
        QList<QSslCertificate> cas = tls.caCertificates();
        cas.append(QSslCertificate::fromData(bundle.readAll(), QSsl::Pem));
        tls.setCaCertificates(cas);
    } else {
        plog::logger("Up")->error("Unable to open root certificate bundle");
    }
    return tls;
}

ComponentInstance::ComponentInstance()
{
    connect(PNSettings::instance(), &PNSettings::userInfoChanged, this, &ComponentInstance::userInfoChanged);
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance())
        connect(state, &Pelto::ApplicationState::AccountInfoChanged, this, &ComponentInstance::AccountInfoChanged);
}

void ComponentInstance::userInfoChanged(const QString &user, const QString &password)
{
    s_context->user = user;
    s_context->password = password;
}

void ComponentInstance::AccountInfoChanged(Pelto::AccountInfo info)
{
    s_context->account = info;
}

}
