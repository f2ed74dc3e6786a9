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


def make(path):
    root = ET.Element("schedules")
    work = ET.SubElement(root, "schedule")
    ET.SubElement(work, "label").text = "Work & play <home>"
    ET.SubElement(work, "days").text = "monday,Friday"
    ET.SubElement(work, "start").text = "07:30"
    ET.SubElement(work, "maxduration").text = "03:15"
    ET.SubElement(work, "lastCompleted").text = text_date(datetime.datetime(2024, 3, 1, 7, 45, 10))
    ET.SubElement(work, "lastCompletedUpload").text = text_date(datetime.datetime(2024, 3, 1, 9, 2, 3))
    paths = ET.SubElement(work, "paths")
    for p in ("/home/anna/Työ & koti", "/home/anna/<odd> \"quoted\""):
        ET.SubElement(paths, "path").text = p
    nights = ET.SubElement(root, "schedule")
    ET.SubElement(nights, "label").text = "nights"
    ET.SubElement(nights, "days").text = "Saturday"
    ET.SubElement(nights, "start").text = "22:00"
    ET.SubElement(nights, "maxduration").text = "00:00"
    ET.SubElement(nights, "Interupted").text = text_date(datetime.datetime(2024, 2, 24, 23, 59, 0))
    paths = ET.SubElement(nights, "paths")
    ET.SubElement(paths, "path").text = "/srv/data"
    ET.indent(root)
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("describe", "make"):
        sys.exit(__doc__)
    {"describe": describe, "make": make}[sys.argv[1]](sys.argv[2])
