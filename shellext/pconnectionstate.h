// Whether a main program is connected, the language it works in (with the translator of
// the extension's texts) and the relay of context-menu commands to the link worker.
//
// One process-wide object (instance(), never destroyed); tests make their own. Every field
// is read and written under the state mutex, one of the three locks no thread holds two of:
// log lines are written after it is released. The link worker calls the slots directly on
// its own thread (the object's own thread may not pump events) and also through its
// signals; each call is safe on any thread and repeating one changes nothing further.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class QTranslator;

class PConnectionState : public QObject
{
    Q_OBJECT
public:
    explicit PConnectionState(QObject *parent = nullptr);
    // Only tests destroy one: its translator leaves the application with it.
    ~PConnectionState() override;

    static PConnectionState *instance();

    bool isConnected() const;
    QString language() const;
    // The translator made by the first language change that found a Qt core application.
    const QTranslator *translator() const;
    // Emits CommandIssued with the command's name and `data` (the selected path).
    void issueCommand(qint64 code, const QVariant &data);
    // A text of the extension (context "PLocale::PTrans") in the current language, looked
    // up under the state mutex so that no lookup meets a reload.
    QString translate(const char *sourceText) const;

signals:
    void CommandIssued(QString cmd, QVariant data);

public slots:
    void setConnected();
    void setDisconnected();
    // Loads ":lang/<code>" into the one translator and installs it; a code without a
    // translation falls back to English.
    void languageChanged(QString new_language);

private:
    QString m_language;
    QTranslator *m_translator = nullptr;
    bool m_connected = false;
};
