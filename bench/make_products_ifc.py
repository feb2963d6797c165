#!/usr/bin/env python3
"""Writes a synthetic IFC2X3 model for the interaction benchmarks.

    make_products_ifc.py OUT.ifc [PRODUCTS] [STOREYS]

PRODUCTS (default 20000) boxes, each an extruded rectangle with one property set, spread
round-robin over STOREYS (default 10) storeys and seven classes (walls, slabs, columns, beams,
doors, windows, members), laid out on a grid so that no two overlap.
"""
import sys

CLASSES = ["IFCWALL", "IFCSLAB", "IFCCOLUMN", "IFCBEAM", "IFCDOOR", "IFCWINDOW", "IFCMEMBER"]


def guid(n):
    chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$"
    out = []
    for _ in range(22):
        out.append(chars[n % 64])
        n //= 64
    return "".join(reversed(out))


def main():
    out_path = sys.argv[1]
    products = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    storeys = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    lines = []
    next_id = [1]

    def add(text):
        i = next_id[0]
        next_id[0] += 1
        lines.append("#%d= %s;" % (i, text))
        return i

    origin = add("IFCCARTESIANPOINT((0.,0.,0.))")
    zdir = add("IFCDIRECTION((0.,0.,1.))")
    xdir = add("IFCDIRECTION((1.,0.,0.))")
    world = add("IFCAXIS2PLACEMENT3D(#%d,#%d,#%d)" % (origin, zdir, xdir))
    context = add("IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#%d,$)" % world)
    unit = add("IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.)")
    units = add("IFCUNITASSIGNMENT((#%d))" % unit)
    person = add("IFCPERSON($,'Bench',$,$,$,$,$,$)")
    org = add("IFCORGANIZATION($,'Bench',$,$,$)")
    pando = add("IFCPERSONANDORGANIZATION(#%d,#%d,$)" % (person, org))
    app = add("IFCAPPLICATION(#%d,'1','make_products_ifc','mpi')" % org)
    owner = add("IFCOWNERHISTORY(#%d,#%d,$,.ADDED.,$,$,$,0)" % (pando, app))
    project = add("IFCPROJECT('%s',#%d,'Bench project',$,$,$,$,(#%d),#%d)" % (guid(1), owner, context, units))
    site_place = add("IFCLOCALPLACEMENT($,#%d)" % world)
    site = add("IFCSITE('%s',#%d,'Site',$,$,#%d,$,$,.ELEMENT.,$,$,$,$,$)" % (guid(2), owner, site_place))
    bldg_place = add("IFCLOCALPLACEMENT(#%d,#%d)" % (site_place, world))
    building = add("IFCBUILDING('%s',#%d,'Building',$,$,#%d,$,$,.ELEMENT.,$,$,$)" % (guid(3), owner, bldg_place))
    add("IFCRELAGGREGATES('%s',#%d,$,$,#%d,(#%d))" % (guid(4), owner, project, site))
    add("IFCRELAGGREGATES('%s',#%d,$,$,#%d,(#%d))" % (guid(5), owner, site, building))
    storey_ids, storey_places = [], []
    for s in range(storeys):
        p = add("IFCCARTESIANPOINT((0.,0.,%d.))" % (3 * s))
        a = add("IFCAXIS2PLACEMENT3D(#%d,#%d,#%d)" % (p, zdir, xdir))
        lp = add("IFCLOCALPLACEMENT(#%d,#%d)" % (bldg_place, a))
        sid = add("IFCBUILDINGSTOREY('%s',#%d,'Level %d',$,$,#%d,$,$,.ELEMENT.,%d.)" % (guid(100 + s), owner, s, lp, 3 * s))
        storey_ids.append(sid)
        storey_places.append(lp)
    add("IFCRELAGGREGATES('%s',#%d,$,$,#%d,(%s))" % (guid(6), owner, building, ",".join("#%d" % i for i in storey_ids)))

    profile_place = add("IFCAXIS2PLACEMENT2D(#%d,$)" % add("IFCCARTESIANPOINT((0.,0.))"))
    profile = add("IFCRECTANGLEPROFILEDEF(.AREA.,$,#%d,0.8,0.8)" % profile_place)
    body = add("IFCEXTRUDEDAREASOLID(#%d,#%d,#%d,2.5)" % (profile, world, zdir))
    shape = add("IFCSHAPEREPRESENTATION(#%d,'Body','SweptSolid',(#%d))" % (context, body))
    product_shape = add("IFCPRODUCTDEFINITIONSHAPE($,$,(#%d))" % shape)

    contained = [[] for _ in range(storeys)]
    per_row = 200
    for n in range(products):
        s = n % storeys
        k = n // storeys
        cls = CLASSES[n % len(CLASSES)]
        p = add("IFCCARTESIANPOINT((%d.,%d.,0.))" % ((k % per_row) * 1, (k // per_row) * 1))
        a = add("IFCAXIS2PLACEMENT3D(#%d,$,$)" % p)
        lp = add("IFCLOCALPLACEMENT(#%d,#%d)" % (storey_places[s], a))
        # The attributes after Tag: overall height and width of doors and windows, the
        # predefined type of slabs.
        tail = {"IFCDOOR": ",2.,1.", "IFCWINDOW": ",2.,1.", "IFCSLAB": ",$"}.get(cls, "")
        pid = add("%s('%s',#%d,'%s %d',$,$,#%d,#%d,$%s)" % (cls, guid(10000 + n), owner, cls[3:].title(), n, lp, product_shape, tail))
        prop = add("IFCPROPERTYSINGLEVALUE('Index',$,IFCINTEGER(%d),$)" % n)
        pset = add("IFCPROPERTYSET('%s',#%d,'Bench_Common',$,(#%d))" % (guid(900000 + n), owner, prop))
        add("IFCRELDEFINESBYPROPERTIES('%s',#%d,$,$,(#%d),#%d)" % (guid(1900000 + n), owner, pid, pset))
        contained[s].append(pid)
    for s in range(storeys):
        add("IFCRELCONTAINEDINSPATIALSTRUCTURE('%s',#%d,$,$,(%s),#%d)"
            % (guid(3000000 + s), owner, ",".join("#%d" % i for i in contained[s]), storey_ids[s]))

    with open(out_path, "w", newline="\r\n") as f:
        f.write("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n")
        f.write("FILE_NAME('bench.ifc','2024-01-01T00:00:00',(''),(''),'make_products_ifc','make_products_ifc','');\n")
        f.write("FILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n")
        f.write("\n".join(lines))
        f.write("\nENDSEC;\nEND-ISO-10303-21;\n")


if __name__ == "__main__":
    main()
