"""Independent check of a bar drawing with ezdxf.

Usage: check_rebar_dxf.py <drawing.dxf>

The drawing is the one the export tests write for dxftest::ezdxfCheckRecords() (see
dxf_test_records.h); this script knows those records and checks what a DXF reader sees of them:
the file opens, audits without errors or repairs, holds one 3D POLYLINE per record with points,
with its vertices, and carries each record's XData groups with their values. Exits 0 when all
holds, 1 with one line per problem otherwise.
"""

import math
import sys

import ezdxf
from ezdxf.lldxf.encoding import decode_dxf_unicode

problems = []


def check(condition, message):
    if not condition:
        problems.append(message)


def std_props(diameter, length, name, object_type):
    return [(1000, "NominalDiameter"), (1040, diameter), (1000, "BarLength"), (1040, length),
            (1000, "Name"), (1000, name), (1000, "ObjectType"), (1000, object_type)]


# Per polyline: its vertices and its XData groups; String values as the source texts before
# escaping, application names as the reader must see them.
EXPECTED = [
    {
        "vertices": [(1000.5, -2.25, 0.0), (1000.5, -2.25, 3000.0), (1200.0, 0.1, 3000.125)],
        "xdata": {
            "Orvelt": [(1000, "1xS3BCk291UvhgP2a6eflK"), (1071, 2), (1010, (10.0, 0.0, 0.0)),
                       (1010, (0.0, -5.5, 0.0))],
            "Pset_ReinforcingBarCommon": [(1071, 2), (1000, "Count"), (1071, 12), (1000, "Size"),
                                          (1040, 2.5)],
            "StdProps": std_props(12.0, 2500.75, "Bar\nA\r\n0\nEOF", "Größe"),
        },
    },
    {
        "vertices": [(0.0, 0.0, 0.0), (0.0, 0.0, -1.0)],
        "xdata": {
            "Orvelt": [(1000, "")],
            # Two groups of one source name, merged, led by the source name.
            "Pset_Custom_1": [(1000, "Pset:Custom/1"), (1071, 1), (1000, "Note"), (1000, "a;b"),
                              (1071, 1), (1000, "Flag"), (1070, 7)],
            # A text that only looks escaped reaches the drawing as written.
            "StdProps": std_props(8.0, 1.0, "", "B\\X\\41 \\X\\C3\\X\\A9t"),
            "Line_break": [(1000, "Line\nbreak"), (1000, "v")],
        },
    },
]
EXPECTED_APPIDS = {"ACAD", "Line_break", "OnlyInTable", "Orvelt", "Pset_Custom_1",
                   "Pset_ReinforcingBarCommon", "StdProps"}


def same_value(code, actual, expected):
    if code == 1010:
        return len(actual) == 3 and all(math.isclose(a, e, abs_tol=1e-12) for a, e in zip(actual, expected))
    if code == 1040:
        return math.isclose(actual, expected, abs_tol=1e-12)
    if code == 1000:
        return all(32 <= ord(c) <= 126 for c in actual) and decode_dxf_unicode(actual) == expected
    return actual == expected


def main(path):
    doc = ezdxf.readfile(path)
    check(doc.dxfversion == "AC1015", f"version {doc.dxfversion}")
    auditor = doc.audit()
    for entry in auditor.errors:
        problems.append(f"audit error: {entry.message}")
    for entry in auditor.fixes:
        problems.append(f"audit repair: {entry.message}")

    appids = {record.dxf.name for record in doc.appids}
    check(appids == EXPECTED_APPIDS, f"APPIDs {sorted(appids)}")

    entities = list(doc.modelspace())
    check(all(e.dxftype() == "POLYLINE" for e in entities), f"model space {[e.dxftype() for e in entities]}")
    check(len(entities) == len(EXPECTED), f"{len(entities)} polylines")
    for index, (polyline, expected) in enumerate(zip(entities, EXPECTED)):
        where = f"polyline {index}"
        check(polyline.is_3d_polyline, f"{where} is not 3D")
        vertices = [tuple(v.dxf.location) for v in polyline.vertices]
        check(len(vertices) == len(expected["vertices"]) and
              all(same_value(1010, a, e) for a, e in zip(vertices, expected["vertices"])),
              f"{where} vertices {vertices}")
        present = list(polyline.xdata.data.keys()) if polyline.xdata else []
        check(present == list(expected["xdata"].keys()), f"{where} XData applications {present}")
        for appid, items in expected["xdata"].items():
            if not polyline.has_xdata(appid):
                continue
            tags = list(polyline.get_xdata(appid))
            actual = [(tag.code, tag.value) for tag in tags]
            ok = len(actual) == len(items) and all(
                a[0] == e[0] and same_value(e[0], a[1], e[1]) for a, e in zip(actual, items))
            check(ok, f"{where} XData {appid}: {actual}")

    viewports = [e.dxftype() for e in doc.layout("Layout1")]
    check(viewports == ["VIEWPORT"], f"paper space {viewports}")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
