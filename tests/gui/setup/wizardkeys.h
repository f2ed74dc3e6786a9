#pragma once

// Finding the wizard's fields by object name and typing into them as a user would.

#include <QLineEdit>
#include <QTest>
#include <QWidget>

template <typename T = QWidget>
T *child(QWidget *window, const QString &name)
{
    T *found = window->findChild<T *>(name);
    if (!found)
        qWarning("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return found;
}

// Replaces the text of a field by typed keys, then leaves it with Tab.
inline void typeAndLeave(QWidget *window, const QString &field, const QString &text)
{
    auto *edit = child<QLineEdit>(window, field);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Tab);
}
