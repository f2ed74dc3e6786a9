// A search reply as an independent writer makes it: python3's ElementTree writes the files
// (names and paths with characters it writes as entities), and one path is then put into a
// CDATA section, which ElementTree cannot write. The files, in order:
//   "Tom & Jerry <1>.txt" in /anna/PC/Docs/"R&D" <2014>, shared as "Xy_12", three revisions
//   "plain.txt" in the CDATA path /anna/PC/a & b <raw>
//   "gone.txt" in /anna/Laptop/Home, deleted
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QtGlobal>

namespace SearchReply {

inline const char *script()
{
    return R"PY(
import sys
import xml.etree.ElementTree as ET

root = ET.Element("files")

def revision(parent, tag, number, size, md5):
    rev = ET.SubElement(parent, tag)
    for name, value in (("number", number), ("state", "COMPLETED"), ("mime", "text/plain"), ("size", size),
                        ("created", "2014-06-01-T08:00:00Z"), ("modified", "2014-06-17-T18:55:52Z"),
                        ("md5", md5), ("updated", "2014-06-20-T10:30:00Z")):
        ET.SubElement(rev, name).text = str(value)

def add(name, folder, deleted=False, public=None, older=0):
    f = ET.SubElement(root, "file", name=name)
    if deleted:
        f.set("deleted", "true")
    ET.SubElement(f, "path").text = folder
    ET.SubElement(f, "abspath").text = folder
    if public:
        ET.SubElement(f, "publicURI").text = public
    revision(f, "currentRevision", older + 1, 1000 + older, "%032x" % (older + 1))
    if older:
        revs = ET.SubElement(f, "revisions")
        for n in range(older, 0, -1):
            revision(revs, "revision", n, 1000 + n, "%032x" % n)

add("Tom & Jerry <1>.txt", '/anna/PC/Docs/"R&D" <2014>', public="Xy_12", older=2)
add("plain.txt", "CDATA-PATH")
add("gone.txt", "/anna/Laptop/Home", deleted=True)
text = ET.tostring(root, encoding="UTF-8", xml_declaration=True)
sys.stdout.buffer.write(text.replace(b"CDATA-PATH", b"<![CDATA[/anna/PC/a & b <raw>]]>"))
)PY";
}

// The reply's bytes; empty (with a warning) when python3 could not write them.
inline QByteArray elementTreeReply()
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script())});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning("python3 could not write the reply: %s", python.readAllStandardError().constData());
        return {};
    }
    return python.readAllStandardOutput();
}

// The reply cut off inside the third file's path: the first two files are whole.
inline QByteArray truncatedReply()
{
    const QByteArray whole = elementTreeReply();
    const int third = whole.indexOf("<file name=\"gone.txt\"");
    return third < 0 ? QByteArray() : whole.left(whole.indexOf("<path>", third) + 12);
}

}
