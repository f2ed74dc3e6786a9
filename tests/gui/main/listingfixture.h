// The remote tree's tests build their listings from XML written in the test: a file row by
// its description (revisions, mime, public link, path), folder, device and account listings.
#pragma once

#include "pnfolder.h"
#include "treeitem.h"

#include <QAbstractItemView>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <QtGlobal>

// The listing a reply of that XML gives; a warning when it does not parse.
inline PNFolder parseListing(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    PNFolder folder(&reader);
    if (folder.hasError())
        qWarning("fixture does not parse: %s", qPrintable(folder.errorString()));
    return folder;
}

// The child of that name, or null with a warning.
inline treeItem *childNamed(const treeItem *node, const QString &name)
{
    for (treeItem *item : node ? node->children() : QList<treeItem *>()) {
        if (item->name() == name)
            return item;
    }
    qWarning("no child %s", qPrintable(name));
    return nullptr;
}

// Builders of listings from described files, named apart from the builders some tests keep of their own.
namespace treelisting {

struct Rev
{
    Rev(int n, const QString &s = QStringLiteral("COMPLETED"), const QString &m = QStringLiteral("2014-06-17-T18:55:52Z"))
        : number(n), state(s), modified(m)
    {
    }
    int number;
    QString state;
    QString modified;
};

struct ListedFile
{
    ListedFile(const QString &n, const QString &s = QStringLiteral("COMPLETED"))
        : name(n), state(s)
    {
    }
    QString name;
    QString state;
    QString mime = QStringLiteral("text/plain");
    QString abspath = QStringLiteral("/anna/PC/Docs");
    QList<Rev> older;
    bool deleted = false;
    QString publicUri;
    QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The "path" element; the file's own path when empty.
    QString pathElement;
};

inline QByteArray revisionXml(const char *tag, const Rev &rev, const QString &mime, const QString &md5)
{
    return QStringLiteral("<%1><number>%2</number><state>%3</state><mime>%4</mime><size>2048</size>"
                          "<created>2014-06-01-T08:00:00Z</created><modified>%5</modified><md5>%6</md5>"
                          "<updated>2014-06-20-T10:30:00Z</updated></%1>")
        .arg(QLatin1String(tag), QString::number(rev.number), rev.state, mime, rev.modified, md5)
        .toUtf8();
}

inline QByteArray fileXml(const ListedFile &f)
{
    QByteArray xml = "<file name=\"" + f.name.toHtmlEscaped().toUtf8() + "\"" + (f.deleted ? " deleted=\"true\"" : "")
                     + ">";
    if (!f.abspath.isEmpty())
        xml += "<abspath>" + f.abspath.toUtf8() + "</abspath>";
    xml += "<path>" + (f.pathElement.isEmpty() ? f.abspath + "/" + f.name : f.pathElement).toUtf8() + "</path>";
    if (!f.publicUri.isEmpty())
        xml += "<publicURI>" + f.publicUri.toUtf8() + "</publicURI>";
    xml += revisionXml("currentRevision", Rev{f.older.size() + 1, f.state}, f.mime, f.md5);
    if (!f.older.isEmpty()) {
        xml += "<revisions>";
        for (const Rev &rev : f.older)
            xml += revisionXml("revision", rev, f.mime, f.md5);
        xml += "</revisions>";
    }
    return xml + "</file>";
}

inline PNFolder folderListing(const QStringList &folders, const QList<ListedFile> &files)
{
    QByteArray xml = "<folder name=\"x\"><folders>";
    for (const QString &name : folders)
        xml += "<folder name=\"" + name.toUtf8() + "\"/>";
    xml += "</folders><files>";
    for (const ListedFile &file : files)
        xml += fileXml(file);
    return parseListing(xml + "</files></folder>");
}

inline PNFolder deviceListing(const QStringList &live, const QStringList &deleted)
{
    QByteArray xml = "<device><name>PC</name><type>WORKSTATION</type><mountPoints>";
    for (const QString &name : live)
        xml += "<mountPoint><name>" + name.toUtf8() + "</name></mountPoint>";
    for (const QString &name : deleted)
        xml += "<mountPoint><name>" + name.toUtf8() + "</name><deleted>true</deleted></mountPoint>";
    return parseListing(xml + "</mountPoints></device>");
}

inline PNFolder accountListing(const QList<QPair<QString, QString>> &devices)
{
    QByteArray xml = "<user><username>anna</username><devices>";
    for (const auto &device : devices)
        xml += "<device><name>" + device.first.toUtf8() + "</name><type>" + device.second.toUtf8() + "</type></device>";
    return parseListing(xml + "</devices></user>");
}

}

// The row of the table's shown folder whose first column reads `name`; invalid when none does.
inline QModelIndex shownRowNamed(const QAbstractItemView *table, const QString &name)
{
    const QAbstractItemModel *model = table->model();
    for (int row = 0; model && row < model->rowCount(table->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, table->rootIndex());
        if (index.data().toString() == name)
            return index;
    }
    return QModelIndex();
}
