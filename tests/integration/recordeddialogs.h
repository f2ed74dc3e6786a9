// The program's message boxes and folder choosers, each one recorded as the user would read
// it, one JSON object a line, in the file that PELTO_TEST_BOXES names, and answered from a
// list (closed, -1, when it is empty); and the seams of a run of the whole program with them.
#pragma once

#include "dialogs.h"
#include "loginprompt.h"
#include "logindialog.h"
#include "program.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

class RecordedDialogs : public Pelto::ControllerDialogs
{
public:
    int ask(const Pelto::MessageBoxRequest &request) override
    {
        record(QJsonObject{{"title", request.title},
                           {"text", request.text},
                           {"informative", request.informativeText},
                           {"buttons", QJsonArray::fromStringList(request.buttons)}});
        return m_answers.isEmpty() ? -1 : m_answers.takeFirst();
    }

    QString chooseFolder(const Pelto::FolderRequest &request) override
    {
        record(QJsonObject{{"folderTitle", request.title}, {"start", request.startFolder}});
        return QString();
    }

    static void record(const QJsonObject &entry)
    {
        QFile file(qEnvironmentVariable("PELTO_TEST_BOXES"));
        if (file.open(QIODevice::Append))
            file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }

private:
    QList<int> m_answers;
};

// The recorded boxes, and a re-login dialog that is recorded too and filled in with
// `password` by the user, in the dialog's own event loop: typed, and Login pressed.
inline Pelto::ProgramSeams recordedSeams(const QString &password)
{
    Pelto::ProgramSeams seams;
    seams.dialogs = std::make_shared<RecordedDialogs>();
    seams.passwordPrompt = std::make_unique<PTray::LoginPrompt>([password](LoginDialog &dialog) {
        RecordedDialogs::record(QJsonObject{{"title", dialog.windowTitle()}, {"dialog", "LoginDialog"}});
        QTimer::singleShot(0, &dialog, [&dialog, password] {
            dialog.findChild<QLineEdit *>(QStringLiteral("password_text"))->setText(password);
            dialog.findChild<QPushButton *>(QStringLiteral("login_button"))->click();
        });
        return dialog.exec();
    });
    return seams;
}
