#!/usr/bin/env python3
"""Writes a large CAD drawing in the conversion's dialect for timing `stelvane2 --make-ifc`.

    make_cad_dxf.py OUT.dxf [COPIES] [SOURCE.dxf]

The entities of SOURCE (default tests/fixtures/cad/two-storeys.dxf: a wall with an opening, a
slab with a shaft, a beam and two extrusions, five products on two storeys) repeated COPIES
times (default 10000), each copy moved 10 units along x and given handles of its own, with
its links between polylines (openings, cutters) following. The settings circle is written once.
Run the conversion at two or three sizes: time and memory should grow in proportion.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LINKS = (b"O_HOLE", b"O_TOP", b"O_cutter")


def read_pairs(path):
    lines = open(path, "rb").read().replace(b"\r\n", b"\n").split(b"\n")
    return [(lines[i].strip(), lines[i + 1]) for i in range(0, len(lines) - 1, 2)]


def main():
    out_path = sys.argv[1]
    copies = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    source = sys.argv[3] if len(sys.argv) > 3 else os.path.join(HERE, "..", "tests", "fixtures", "cad", "two-storeys.dxf")
    pairs = read_pairs(source)
    start = next(i for i, p in enumerate(pairs) if p == (b"2", b"ENTITIES")) + 1
    end = max(i for i, p in enumerate(pairs) if p == (b"0", b"ENDSEC"))
    entities = []
    for pair in pairs[start:end]:
        if pair[0] == b"0":
            entities.append([])
        entities[-1].append(pair)
    settings = [e for e in entities if dict(e).get(b"8") == b"SETTINGS"]
    objects = [e for e in entities if dict(e).get(b"8") != b"SETTINGS"]
    handles = sorted({dict(e)[b"5"] for e in objects})
    number = {h: k for k, h in enumerate(handles)}

    with open(out_path, "wb") as out:
        def put(code, value):
            out.write(code + b"\r\n" + value + b"\r\n")

        for pair in pairs[:start]:
            put(*pair)
        for entity in settings:
            for pair in entity:
                put(*pair)
        for copy in range(copies):
            def handle(h):
                return b"%X" % (0x1000 + copy * len(handles) + number[h])

            dx = 10.0 * copy
            for entity in objects:
                previous = None
                for code, value in entity:
                    if code == b"5" or (code == b"1000" and previous in LINKS and value in number):
                        value = handle(value)
                    elif code in (b"10", b"11"):
                        value = repr(float(value) + dx).encode()
                    put(code, value)
                    previous = value
        for pair in pairs[end:]:
            put(*pair)


if __name__ == "__main__":
    main()
