"""Independent check of a reinforcing-bar export against its IFC source.

Usage: check_rebar_export.py <source.ifc> <drawing.dxf | -> [id,id,...]

Reads the source with a small STEP reader of its own (nothing of the program under test) and
works out which bars the export must write: a bar gives a polyline when an IfcSweptDiskSolid
stands among the items of its shape representations, the first such solid's directrix is an
IfcCompositeCurve with at least one IfcPolyline segment of two or more points, and its placement
is a chain of IfcLocalPlacement with IfcAxis2Placement3D. Mapped items are not followed. Then it
applies the authoring application's mode (bars of one name merged for an "exporter" source, offsets
kept for that and for Revit, dropped otherwise) and the recentring, and compares with what ezdxf
reads from the drawing ("-" when the export left no file): the file opens and audits clean, one 3D
POLYLINE per expected record in order, its vertices, its "Orvelt" group (GlobalId, offsets) first
and its "StdProps" group last. Prints one summary line; exits 0 when all holds, 1 with one line per
problem otherwise.
"""

import math
import re
import sys

problems = []


def check(condition, message):
    if not condition:
        problems.append(message)


# --- STEP reading -----------------------------------------------------------------------------

def decode_string(raw):
    text = raw.replace("''", "'")

    def x2(match):
        hexdigits = match.group(1)
        return "".join(chr(int(hexdigits[i:i + 4], 16)) for i in range(0, len(hexdigits), 4))

    text = re.sub(r"\\X2\\([0-9A-Fa-f]*)\\X0\\", x2, text)
    text = re.sub(r"\\X\\([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), text)
    return text.replace("\\\\", "\\")


def records_of(text):
    """Yields the records of a STEP text as (keyword-or-id, parameter text), comments removed."""
    out = []
    i, n = 0, len(text)
    start = 0
    buf = []
    while i < n:
        c = text[i]
        if c == "'":
            j = i + 1
            while j < n:
                if text[j] == "'":
                    if j + 1 < n and text[j + 1] == "'":
                        j += 2
                        continue
                    break
                j += 1
            buf.append(text[i:j + 1])
            i = j + 1
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c == ";":
            out.append("".join(buf).strip())
            buf = []
            i += 1
        else:
            buf.append(c)
            i += 1
    return out


class Parser:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def skip(self):
        while self.pos < len(self.text) and self.text[self.pos] in " \t\r\n":
            self.pos += 1

    def value(self):
        self.skip()
        t = self.text
        c = t[self.pos]
        if c == "(":
            self.pos += 1
            items = []
            self.skip()
            if t[self.pos] == ")":
                self.pos += 1
                return items
            while True:
                items.append(self.value())
                self.skip()
                if t[self.pos] == ",":
                    self.pos += 1
                    continue
                self.pos += 1  # ')'
                return items
        if c == "'":
            j = self.pos + 1
            while True:
                if t[j] == "'":
                    if j + 1 < len(t) and t[j + 1] == "'":
                        j += 2
                        continue
                    break
                j += 1
            raw = t[self.pos + 1:j]
            self.pos = j + 1
            return decode_string(raw)
        if c == "$":
            self.pos += 1
            return None
        if c == "*":
            self.pos += 1
            return "*"
        if c == "#":
            m = re.compile(r"#(\d+)").match(t, self.pos)
            self.pos = m.end()
            return ("ref", int(m.group(1)))
        if c == ".":
            m = re.compile(r"\.([A-Za-z0-9_]*)\.").match(t, self.pos)
            self.pos = m.end()
            return ("enum", m.group(1).upper())
        m = re.compile(r"[A-Za-z_][A-Za-z0-9_]*").match(t, self.pos)
        if m:
            self.pos = m.end()
            inner = self.value()  # typed value: NAME(value)
            return ("typed", m.group(0).upper(), inner[0] if inner else None)
        m = re.compile(r"[+-]?[0-9.]+(?:[eE][+-]?[0-9]+)?").match(t, self.pos)
        self.pos = m.end()
        number = m.group(0)
        return float(number) if ("." in number or "e" in number or "E" in number) else int(number)


def read_ifc(path):
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    entities = {}
    header = {}
    for record in records_of(text):
        m = re.match(r"#(\d+)\s*=\s*([A-Za-z0-9_]+)\s*(\(.*\))\s*$", record, re.S)
        if m:
            entities[int(m.group(1))] = (m.group(2).upper(), Parser(m.group(3)).value())
            continue
        m = re.match(r"(?:HEADER\s*;?\s*)?(FILE_DESCRIPTION|FILE_NAME)\s*(\(.*\))\s*$", record, re.S)
        if m:
            header[m.group(1)] = Parser(m.group(2)).value()
    return entities, header


# --- The rules --------------------------------------------------------------------------------

def authoring_application(entities, header):
    texts = []
    applications = sorted(i for i, (name, _) in entities.items() if name == "IFCAPPLICATION")
    if applications:
        args = entities[applications[0]][1]
        texts.append(args[2] if isinstance(args[2], str) else "")
        developer = args[0]
        name = ""
        if isinstance(developer, tuple) and developer[1] in entities:
            dev_args = entities[developer[1]][1]
            name = dev_args[1] if len(dev_args) > 1 and isinstance(dev_args[1], str) else ""
        texts.append(name)
    file_name = header.get("FILE_NAME", [])
    texts.append(file_name[5] if len(file_name) > 5 and isinstance(file_name[5], str) else "")
    texts.append(file_name[4] if len(file_name) > 4 and isinstance(file_name[4], str) else "")
    description = header.get("FILE_DESCRIPTION", [[]])[0] or []
    texts.extend(d for d in description if isinstance(d, str))
    for text in texts:
        low = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)
        if "tekla" in low:
            return "tekla"
        if "autodesk" in low or "revit" in low:
            return "revit"
        if "archicad" in low or "graphisoft" in low:
            return "archicad"
        if "exporter" in low:
            return "exporter"
    return "unknown"


def ref(entities, value, name=None):
    if isinstance(value, tuple) and value[0] == "ref" and value[1] in entities:
        entity = entities[value[1]]
        if name is None or entity[0] == name:
            return entity
    return None


def coords(entities, value):
    point = ref(entities, value, "IFCCARTESIANPOINT")
    if point is None:
        return (0.0, 0.0, 0.0)
    c = [float(v) for v in point[1][0]]
    return tuple((c + [0.0, 0.0, 0.0])[:3])


def polyline(entities, value):
    curve = ref(entities, value, "IFCPOLYLINE")
    if curve is None:
        return None
    points = [coords(entities, p) for p in curve[1][0]]
    return points if len(points) >= 2 else None


def directrix_segments(entities, solid):
    curve = ref(entities, solid[1][0], "IFCCOMPOSITECURVE")
    if curve is None:
        return None
    segments = []
    for member in curve[1][0]:
        segment = ref(entities, member, "IFCCOMPOSITECURVESEGMENT")
        if segment is None:
            continue
        points = polyline(entities, segment[1][2])
        if points is None:
            continue
        if segment[1][1] == ("enum", "F"):
            points = points[::-1]
        segments.append(points)
    return segments or None


def join(segments):
    out = []
    for segment in segments:
        if out and all(abs(a - b) < 1e-9 for a, b in zip(out[-1], segment[0])):
            out.extend(segment[1:])
        else:
            out.extend(segment)
    return out


def unit(v, fallback):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v) if n > 1e-9 else fallback


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def direction(entities, value, fallback):
    d = ref(entities, value, "IFCDIRECTION")
    if d is None:
        return fallback
    r = [float(v) for v in d[1][0]]
    if len(r) == 2:
        r.append(0.0)
    return unit(tuple(r[:3]), fallback) if len(r) >= 3 else fallback


def axes(entities, value):
    """(origin, x, y, z) of an IfcAxis2Placement3D."""
    a = entities[value[1]]
    if a[1][0] is None:
        return ((0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1))
    origin = coords(entities, a[1][0])
    z = direction(entities, a[1][1], (0.0, 0.0, 1.0))
    r = direction(entities, a[1][2], (1.0, 0.0, 0.0))
    y = cross(z, r)
    if math.sqrt(sum(c * c for c in y)) < 1e-7:
        y = cross(z, (0.0, 0.0, 1.0))
    y = unit(y, (0.0, 1.0, 0.0))
    x = unit(cross(y, z), (1.0, 0.0, 0.0))
    return (origin, x, y, z)


def placement_chain(entities, value):
    """The list of (origin, x, y, z) from the product outwards, or None when unresolvable."""
    chain = []
    seen = set()
    while value is not None:
        local = ref(entities, value)
        if local is None or local[0] != "IFCLOCALPLACEMENT" or value[1] in seen or len(chain) > 128:
            return None
        seen.add(value[1])
        if ref(entities, local[1][1], "IFCAXIS2PLACEMENT3D") is None:
            return None
        chain.append(axes(entities, local[1][1]))
        value = local[1][0]
    return chain


def place(chain, p):
    for origin, x, y, z in chain:
        p = tuple(origin[i] + x[i] * p[0] + y[i] * p[1] + z[i] * p[2] for i in range(3))
    return p


def perpendicular(a, b, points):
    d = tuple(b[i] - a[i] for i in range(3))
    length = math.sqrt(sum(c * c for c in d))
    out = []
    for p in points:
        v = tuple(p[i] - a[i] for i in range(3))
        if length < 1e-12:
            out.append(v)
            continue
        u = tuple(c / length for c in d)
        along = sum(v[i] * u[i] for i in range(3))
        out.append(tuple(v[i] - u[i] * along for i in range(3)))
    return out


def real_or_zero(value):
    return float(value) if isinstance(value, (int, float)) else 0.0


def extract(entities, bar_id):
    """The bar record, or the reason it fails."""
    if bar_id not in entities:
        return "express id not found"
    name, args = entities[bar_id]
    if name != "IFCREINFORCINGBAR":
        return "not an IfcReinforcingBar"
    solids = []
    shape = ref(entities, args[6], "IFCPRODUCTDEFINITIONSHAPE")
    if shape is not None:
        for representation in shape[1][2]:
            r = ref(entities, representation, "IFCSHAPEREPRESENTATION")
            if r is None:
                continue
            solids.extend(s for s in (ref(entities, item, "IFCSWEPTDISKSOLID") for item in r[1][3]) if s)
    if not solids:
        return "no IfcSweptDiskSolid representation found"
    segments = directrix_segments(entities, solids[0])
    if segments is None:
        return "failed to read SweptDiskSolid directrix"
    centreline = join(segments)
    starts, extra = [], []
    for solid in solids[1:]:
        further = directrix_segments(entities, solid)
        if further:
            starts.append(further[0][0])
            extra.extend(join(further))
    chain = placement_chain(entities, args[5])
    if chain is None:
        return "failed to resolve object placement"
    centreline = [place(chain, p) for p in centreline]
    starts = [place(chain, p) for p in starts]
    all_points = centreline + [place(chain, p) for p in extra]
    return {
        "globalId": args[0] if isinstance(args[0], str) else "",
        "name": args[2] if isinstance(args[2], str) else "",
        "objectType": args[4] if isinstance(args[4], str) else "",
        "diameter": real_or_zero(args[9]),
        "length": real_or_zero(args[11]),
        "centreline": centreline,
        "allPoints": all_points,
        "offsets": perpendicular(centreline[0], centreline[-1], starts) if starts else [],
    }


def expected_records(entities, header, ids):
    bars, reasons = [], {}
    for bar_id in ids:
        result = extract(entities, bar_id)
        if isinstance(result, str):
            reasons[result] = reasons.get(result, 0) + 1
        else:
            bars.append(result)
    mode = authoring_application(entities, header)
    if mode == "exporter":
        merged, emitted = [], set()
        for bar in bars:
            if bar["name"] in emitted:
                continue
            emitted.add(bar["name"])
            group = [b for b in bars if b["name"] == bar["name"]]
            first = dict(bar, offsets=list(bar["offsets"]), allPoints=list(bar["allPoints"]))
            starts = []
            for other in group[1:]:
                if other["centreline"]:
                    starts.append(other["centreline"][0])
                    first["allPoints"] += other["allPoints"] + other["centreline"]
            if starts and first["centreline"]:
                first["offsets"] += perpendicular(first["centreline"][0], first["centreline"][-1], starts)
            merged.append(first)
        bars = merged
    elif mode != "revit":
        for bar in bars:
            bar["offsets"] = []
    points = [p for bar in bars for p in (bar["allPoints"] or bar["centreline"])]
    if points:
        centre = tuple((min(p[i] for p in points) + max(p[i] for p in points)) / 2 for i in range(3))
        if math.sqrt(sum(c * c for c in centre)) >= 1:
            for bar in bars:
                bar["centreline"] = [tuple(p[i] - centre[i] for i in range(3)) for p in bar["centreline"]]
    return bars, reasons, mode


# --- The drawing ------------------------------------------------------------------------------

def close(a, b):
    return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-6)


def close_point(a, b):
    return len(a) == 3 and all(close(x, y) for x, y in zip(a, b))


def check_drawing(path, records):
    import ezdxf
    from ezdxf.lldxf.encoding import decode_dxf_unicode

    doc = ezdxf.readfile(path)
    check(doc.dxfversion == "AC1015", f"version {doc.dxfversion}")
    auditor = doc.audit()
    for entry in auditor.errors:
        problems.append(f"audit error: {entry.message}")
    for entry in auditor.fixes:
        problems.append(f"audit repair: {entry.message}")
    polylines = list(doc.modelspace())
    check(all(e.dxftype() == "POLYLINE" and e.is_3d_polyline for e in polylines), "model space holds other entities")
    check(len(polylines) == len(records), f"{len(polylines)} polylines, expected {len(records)}")
    for index, (polyline, record) in enumerate(zip(polylines, records)):
        where = f"polyline {index} ({record['globalId']})"
        vertices = [tuple(v.dxf.location) for v in polyline.vertices]
        check(len(vertices) == len(record["centreline"]) and
              all(close_point(a, e) for a, e in zip(vertices, record["centreline"])),
              f"{where} vertices {vertices[:4]}..., expected {record['centreline'][:4]}...")
        applications = list(polyline.xdata.data.keys()) if polyline.xdata else []
        check(applications[:1] == ["Orvelt"] and applications[-1:] == ["StdProps"], f"{where} groups {applications}")
        if "Orvelt" in applications:
            tags = [(t.code, t.value) for t in polyline.get_xdata("Orvelt")]
            check(tags[0] == (1000, record["globalId"]), f"{where} GlobalId {tags[:1]}")
            offsets = record["offsets"]
            if offsets:
                check(tags[1] == (1071, len(offsets)) and len(tags) == 2 + len(offsets) and
                      all(t[0] == 1010 and close_point(t[1], o) for t, o in zip(tags[2:], offsets)),
                      f"{where} offsets {tags[1:]}, expected {offsets}")
            else:
                check(len(tags) == 1, f"{where} unexpected offsets {tags[1:]}")
        if "StdProps" in applications:
            tags = [(t.code, t.value) for t in polyline.get_xdata("StdProps")]
            values = [t[1] for t in tags]
            check([t[0] for t in tags] == [1000, 1040, 1000, 1040, 1000, 1000, 1000, 1000] and
                  values[0] == "NominalDiameter" and close(values[1], record["diameter"]) and
                  values[2] == "BarLength" and close(values[3], record["length"]) and
                  decode_dxf_unicode(values[5]) == record["name"] and
                  decode_dxf_unicode(values[7]) == record["objectType"],
                  f"{where} StdProps {tags}")


def main(argv):
    source, drawing = argv[1], argv[2]
    entities, header = read_ifc(source)
    if len(argv) > 3:
        ids = [int(piece) for piece in argv[3].split(",") if piece]
    else:
        ids = sorted(i for i, (name, _) in entities.items() if name == "IFCREINFORCINGBAR")
    records, reasons, mode = expected_records(entities, header, ids)
    summary = ", ".join(f"{count} {reason}" for reason, count in sorted(reasons.items()))
    print(f"{len(ids)} bars, {len(records)} polylines, application {mode}; failed: {summary or 'none'}")
    if drawing == "-":
        check(not records, f"no drawing, but {len(records)} polylines expected")
    elif not records:
        problems.append("a drawing, but no bar gives a polyline")
    else:
        check_drawing(drawing, records)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
