/*
 * Keeps the connected flag, the language and one reusable translator behind a single file-wide
 * mutex that all instances share. The getters copy a value out under it and the slots change the
 * fields under it. Commands leave through issueCommand(), which turns a code into its name before
 * it emits the signal.
 */
#include "pconnectionstate.h"

#include "psolelock.h"
#include "pshelllink.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTranslator>

static void initTranslations()
{
    // The translations are compiled into this library; a static link drops the resource's
    // registration unless it is named.
    Q_INIT_RESOURCE(shellext_lang);
}

namespace {
PSoleLock s_stateLock;
const char kContext[] = "PLocale::PTrans";
const char kSample[] = "Share this file...";
}

PConnectionState::PConnectionState(QObject *parent)
    : QObject(parent)
{
    initTranslations();
}

PConnectionState::~PConnectionState()
{
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
    }
}

PConnectionState *PConnectionState::instance()
{
    // The pointer is tested and set under the mutex, so racing first callers get the same object.
    // The constructor runs inside the lock and must not take it itself.
    static PConnectionState *state = nullptr;
    PSoleLocker locker(s_stateLock);
    if (!state)
        state = new PConnectionState();
    return state;
}

bool PConnectionState::isConnected() const
{
    PSoleLocker locker(s_stateLock);
    return m_connected;
}

QString PConnectionState::language() const
{
    PSoleLocker locker(s_stateLock);
    return m_language;
}

const QTranslator *PConnectionState::translator() const
{
    PSoleLocker locker(s_stateLock);
    return m_translator;
}

void PConnectionState::issueCommand(qint64 code, const QVariant &data)
{
    PSoleLocker locker(s_stateLock);
    emit CommandIssued(PShell::commandName(code), data);
}

QString PConnectionState::translate(const char *sourceText) const
{
    PSoleLocker locker(s_stateLock);
    return QCoreApplication::translate(kContext, sourceText);
}

void PConnectionState::setConnected()
{
    {
        PSoleLocker locker(s_stateLock);
        m_connected = true;
    }
    qDebug() << "Conntected == true";
}

void PConnectionState::setDisconnected()
{
    {
        PSoleLocker locker(s_stateLock);
        m_connected = false;
    }
    qDebug() << "Conntected == false" << this;
}

void PConnectionState::languageChanged(QString new_language)
{
    // Lines are collected under the lock and written once it is released.
    QStringList lines;
    // Each call appends an empty string and returns its address for QDebug to write into. The
    // address holds only until the list grows again, so one log statement must end before the next
    // append.
    auto line = [&lines]() -> QString * {
        lines.append(QString());
        return &lines.last();
    };
    {
        PSoleLocker locker(s_stateLock);
        QDebug(line()) << "Changing language from " << m_language << "to" << new_language;
        m_language = new_language;
        QCoreApplication *app = QCoreApplication::instance();
        // Without an application the language is still recorded, but no translator is made; a
        // later change does that.
        if (!app) {
            lines.append(QStringLiteral("No qapp"));
        } else {
            if (!m_translator)
                m_translator = new QTranslator();
            // Taken out before loading, so that the application does not search it while its
            // contents are replaced and does not list it twice after the install below.
            QCoreApplication::removeTranslator(m_translator);
            if (m_translator->load(QStringLiteral(":lang/%1").arg(new_language))) {
                QCoreApplication::installTranslator(m_translator);
                QDebug(line()) << "Installed translator" << QCoreApplication::translate(kContext, kSample);
            } else {
                QDebug(line())
                    << "Unable to load translations" << QCoreApplication::translate(kContext, kSample);
                // A failed load leaves the translator empty, so English is loaded into the same
                // object instead of the earlier language staying in use.
                if (m_translator->load(QStringLiteral(":lang/en")))
                    QCoreApplication::installTranslator(m_translator);
                else
                    lines.append(QStringLiteral("Unable fall back translations"));
            }
        }
    }
    for (const QString &line : qAsConst(lines))
        qDebug().noquote() << line;
}
