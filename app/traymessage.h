// A notification for the tray: a title and a text, with the path information of the item
// it is about (a shared folder's, for the sync summaries of that folder).
#pragma once

#include "pcommon/owner.h"

#include <QMetaType>
#include <QString>

namespace Pelto {

class TrayMessage
{
public:
    TrayMessage() = default;
    TrayMessage(const QString &title, const QString &text) : m_title(title), m_text(text) {}
    TrayMessage(const QString &title, const QString &text, const PeltoCommon::PathInfo &pathInfo)
        : m_title(title), m_text(text), m_pathInfo(pathInfo)
    {
    }

    QString title() const { return m_title; }
    QString text() const { return m_text; }
    PeltoCommon::PathInfo pathInfo() const { return m_pathInfo; }

private:
    QString m_title;
    QString m_text;
    PeltoCommon::PathInfo m_pathInfo;
};

}

Q_DECLARE_METATYPE(Pelto::TrayMessage)
