#!/usr/bin/env python3
"""Writes a CAD drawing of one slab whose footprint has many vertices, for timing the cap
triangulation of `stelvane2 --make-ifc`.

    make_cad_footprint.py OUT.dxf [VERTICES] [SEED]

The footprint (default 100000 vertices) is star-shaped: random angles around the origin, sorted,
each at a random radius between 40 and 50 m, so the outline is jagged all round, with reflex
corners everywhere. Time two or three sizes: the conversion should grow about in proportion.
"""
import math
import random
import sys


def main():
    out_path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 52)
    angles = sorted(rng.uniform(0.0, 2.0 * math.pi) for _ in range(count))
    lines = ["0", "SECTION", "2", "HEADER", "9", "$ACADVER", "1", "AC1015", "0", "ENDSEC",
             "0", "SECTION", "2", "ENTITIES",
             "0", "CIRCLE", "5", "100", "8", "SETTINGS", "10", "0", "20", "0", "30", "0", "40", "1",
             "1001", "SETTINGS", "1000", "DistanceUnitMM", "1070", "1000", "1000", "Second", "1070", "0", "1000", "Storey0", "1000", "Ground"]
    lines += ["0", "LWPOLYLINE", "5", "101", "8", "SLAB_BOTTOM", "90", str(count), "70", "1"]
    for a in angles:
        r = rng.uniform(40.0, 50.0)
        lines += ["10", "%.9f" % (r * math.cos(a)), "20", "%.9f" % (r * math.sin(a))]
    lines += ["210", "0", "220", "0", "230", "1",
              "1001", "SLAB", "1000", "Stage", "1070", "0", "1000", "Type", "1000", "", "1000", "Depth", "1040", "0",
              "1001", "PLANES"]
    for z in ("0", "0.25"):
        lines += ["1000", "D_PtX", "1040", "0", "1000", "D_PtY", "1040", "0", "1000", "D_PtZ", "1040", z,
                  "1000", "D_NX", "1040", "0", "1000", "D_NY", "1040", "0", "1000", "D_NZ", "1040", "1"]
    lines += ["0", "ENDSEC", "0", "EOF"]
    with open(out_path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
