// A fake of the program's dialogs: records each request and answers from a script. A test
// of a window installs it as the current dialogs with FakeDialogs::install().
#pragma once

#include "dialogs.h"

#include <QList>
#include <QStringList>

#include <memory>

class FakeDialogs : public Pelto::ControllerDialogs
{
public:
    // A fresh fake, installed as the current dialogs until another is installed.
    static std::shared_ptr<FakeDialogs> install()
    {
        auto dialogs = std::make_shared<FakeDialogs>();
        Pelto::ControllerDialogs::setCurrent(dialogs);
        return dialogs;
    }

    // The next scripted button index; -1 (closed) once the script is used up.
    int ask(const Pelto::MessageBoxRequest &request) override
    {
        requests.append(request);
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }

    // The next scripted folder; empty (cancelled) once the script is used up.
    QString chooseFolder(const Pelto::FolderRequest &request) override
    {
        folderRequests.append(request);
        return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
    }

    // The next scripted list of folders; once those are used up, the next scripted folder
    // of folderAnswers as a list of one (none when cancelled). Recorded in folderRequests.
    QStringList chooseFolders(const Pelto::FolderRequest &request) override
    {
        if (folderListAnswers.isEmpty()) {
            const QString folder = chooseFolder(request);
            return folder.isEmpty() ? QStringList() : QStringList{folder};
        }
        folderRequests.append(request);
        return folderListAnswers.takeFirst();
    }

    QList<Pelto::MessageBoxRequest> requests;
    QList<int> answers;
    QList<Pelto::FolderRequest> folderRequests;
    QStringList folderAnswers;
    QList<QStringList> folderListAnswers;
};
