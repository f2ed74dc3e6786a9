// For tests of a started controller, whose engine components can be made once per process:
// each case, or each row of a table, runs in a child process of its own; with arguments,
// the ordinary test runner. Call from main() once the application object exists.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QtTest>

template <typename Test>
int runEachCaseInAChild(int argc, char **argv, int listTimeoutMs)
{
    if (argc > 1) {
        Test test;
        return QTest::qExec(&test, argc, argv);
    }

    QProcess lister;
    lister.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-datatags")});
    if (!lister.waitForFinished(listTimeoutMs) || lister.exitCode() != 0) {
        qCritical("Cannot list the cases");
        return 1;
    }
    QStringList cases;
    const QString className = QString::fromLatin1(Test::staticMetaObject.className());
    for (const QString &line : QString::fromUtf8(lister.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(className + QLatin1Char(' ')))
            continue;
        const QString rest = line.mid(className.size() + 1);
        const int space = rest.indexOf(QLatin1Char(' '));
        cases << (space < 0 ? rest : rest.left(space) + QLatin1Char(':') + rest.mid(space + 1));
    }
    if (cases.isEmpty()) {
        qCritical("No cases listed");
        return 1;
    }
    int failed = 0;
    for (const QString &name : cases) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {name});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            qCritical("Case %s failed", qPrintable(name));
            ++failed;
        }
    }
    return failed;
}
