"""An independent peer for schedule.xml, on Python's own XML parser.

describe FILE   prints what ElementTree reads in the file, one line per element, date-times
                parsed in the English text form and printed in ISO form
make FILE       writes a file of two schedules with ElementTree
"""
import datetime
import sys
import xml.etree.ElementTree as ET

DATE_ELEMENTS = ("lastCompleted", "lastCompletedUpload", "Interupted")
TEXT_DATE = "%a %b %d %H:%M:%S %Y"


def text_date(d):
    # The text form of the client's date-times: "Fri Mar 1 07:45:10 2024", day without zero.
    return f"{d:%a %b} {d.day} {d:%H:%M:%S %Y}"


def describe(path):
    root = ET.parse(path).getroot()
    if root.tag != "schedules":
        sys.exit(f"root element is {root.tag}")
    lines = []
    for schedule in root.iter("schedule"):
        lines.append("schedule")
        for child in schedule:
            if child.tag == "paths":
                for p in child:
                    lines.append(f"  {p.tag} {p.text or ''}")
            elif child.tag in DATE_ELEMENTS:
                when = datetime.datetime.strptime(child.text, TEXT_DATE)
                lines.append(f"  {child.tag} {when.isoformat()}")
            else:
                lines.append(f"  {child.tag} {child.text or ''}")
    print("\n".join(lines))


def add_schedule(root, label, days, start, maxduration, dates, paths):
    schedule = ET.SubElement(root, "schedule")
    for tag, text in (("label", label), ("days", days), ("start", start), ("maxduration", maxduration)):
        ET.SubElement(schedule, tag).text = text
    for tag, when in dates:
        ET.SubElement(schedule, tag).text = text_date(when)
    folders = ET.SubElement(schedule, "paths")
    for p in paths:
        ET.SubElement(folders, "path").text = p


def make(path):
    root = ET.Element("schedules")
    add_schedule(root, "Work & play <home>", "monday,Friday", "07:30", "03:15",
                 [("lastCompleted", datetime.datetime(2024, 3, 1, 7, 45, 10)),
                  ("lastCompletedUpload", datetime.datetime(2024, 3, 1, 9, 2, 3))],
                 ["/home/anna/Työ & koti", "/home/anna/<odd> \"quoted\""])
    add_schedule(root, "nights", "Saturday", "22:00", "00:00",
                 [("Interupted", datetime.datetime(2024, 2, 24, 23, 59, 0))], ["/srv/data"])
    ET.indent(root)
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("describe", "make"):
        sys.exit(__doc__)
    {"describe": describe, "make": make}[sys.argv[1]](sys.argv[2])
