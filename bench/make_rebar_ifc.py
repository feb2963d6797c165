#!/usr/bin/env python3
"""Writes a synthetic IFC2X3 model of reinforcing bars for timing `stelvane2 --export-rebar`.

    make_rebar_ifc.py OUT.ifc [BARS] [APPLICATION] [NAMES]

BARS (default 100000) bars on a grid, each with its own placement, one property set (an
integer, a length and a label) and a swept disk along a composite curve of three polylines;
every second bar has a second disk beside the first, so that it gets an offset. APPLICATION
(tekla, revit or exporter; default tekla) names the authoring tool in the header, which decides
whether offsets are kept and bars merged. NAMES (default BARS / 10) distinct bar names are
used in turn; bars of one name are merged when the application is exporter.
Also writes OUT.ids, the bars' express ids separated by commas (for --ids; split it into
several --ids options of at most about 100 kB each, the limit of one argument).
"""
import sys

CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$"
SYSTEMS = {"tekla": "Tekla Structures 20.1", "revit": "Autodesk Revit 2019", "exporter": "IFC Exporter 7.3"}


def guid(n):
    out = []
    for _ in range(22):
        out.append(CHARS[n % 64])
        n //= 64
    return "".join(out)


def main():
    out_path = sys.argv[1]
    bars = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    system = SYSTEMS[sys.argv[3] if len(sys.argv) > 3 else "tekla"]
    names = int(sys.argv[4]) if len(sys.argv) > 4 else max(1, bars // 10)
    out = open(out_path, "w")
    w = out.write
    w("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView_V2.0]'),'2;1');\n")
    w("FILE_NAME('bench.ifc','2024-01-01T00:00:00',(''),(''),'%s','%s','');\n" % (system, system))
    w("FILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n")
    w("#1=IFCORGANIZATION($,'Org',$,$,$);\n#2=IFCAPPLICATION(#1,'1','make_rebar_ifc','mri');\n")
    w("#3=IFCPERSON($,'','',$,$,$,$,$);\n#4=IFCPERSONANDORGANIZATION(#3,#1,$);\n")
    w("#5=IFCOWNERHISTORY(#4,#2,$,.NOCHANGE.,$,$,$,0);\n")
    w("#6=IFCCARTESIANPOINT((0.,0.,0.));\n#7=IFCDIRECTION((0.,0.,1.));\n#8=IFCDIRECTION((1.,0.,0.));\n")
    w("#9=IFCAXIS2PLACEMENT3D(#6,#7,#8);\n#10=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.01,#9,$);\n")
    w("#11=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#10,$,.MODEL_VIEW.,$);\n")
    w("#12=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n#13=IFCUNITASSIGNMENT((#12));\n")
    w("#14=IFCPROJECT('0Y_p_gv1j9IfjxgrvWmdpH',#5,'P',$,$,$,$,(#10),#13);\n")
    w("#15=IFCLOCALPLACEMENT($,#9);\n#16=IFCAXIS2PLACEMENT3D(#6,$,$);\n#17=IFCLOCALPLACEMENT(#15,#16);\n")
    w("#18=IFCBUILDINGSTOREY('0QQyw1cEL37eqyuIS8370k',#5,'S',$,$,#17,$,$,.ELEMENT.,0.);\n")
    next_id = [100]

    def add(text):
        next_id[0] += 1
        w("#%d=%s;\n" % (next_id[0], text))
        return next_id[0]

    ids = []
    for b in range(bars):
        origin = add("IFCCARTESIANPOINT((%r,%r,%r))" % (50000 + (b % 300) * 150.0, 20000 + (b // 300) * 150.0,
                                                       1000.0 + (b % 7) * 10))
        placement = add("IFCLOCALPLACEMENT(#17,#%d)" % add("IFCAXIS2PLACEMENT3D(#%d,$,$)" % origin))
        solids = []
        for disk in range(1 + b % 2):
            x = 40.0 * disk
            corners = [(x, 0.0, 0.0), (x, 3000.0 + b % 13, 0.0), (x + 200.0, 3000.0 + b % 13, 0.0), (x + 200.0, 0.0, 0.5)]
            segments = []
            for s in range(3):
                a = add("IFCCARTESIANPOINT((%r,%r,%r))" % corners[s])
                c = add("IFCCARTESIANPOINT((%r,%r,%r))" % corners[s + 1])
                segments.append(add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#%d)" % add("IFCPOLYLINE((#%d,#%d))" % (a, c))))
            curve = add("IFCCOMPOSITECURVE((%s),.F.)" % ",".join("#%d" % s for s in segments))
            solids.append(add("IFCSWEPTDISKSOLID(#%d,6.,$,0.,1.)" % curve))
        body = add("IFCSHAPEREPRESENTATION(#11,'Body','AdvancedSweptSolid',(%s))" % ",".join("#%d" % s for s in solids))
        shape = add("IFCPRODUCTDEFINITIONSHAPE($,$,(#%d))" % body)
        bar = add("IFCREINFORCINGBAR('%s',#5,'Bar%d',$,'T%d',#%d,#%d,$,$,12.,113.1,%r,.NOTDEFINED.,$)"
                  % (guid(b), b % names, b % 5, placement, shape, 3200.0 + b % 13))
        ids.append(bar)
        properties = [add("IFCPROPERTYSINGLEVALUE('Count',$,IFCINTEGER(%d),$)" % (b % 9)),
                      add("IFCPROPERTYSINGLEVALUE('Size',$,IFCLENGTHMEASURE(12.5),$)"),
                      add("IFCPROPERTYSINGLEVALUE('Grade',$,IFCLABEL('B500B'),$)")]
        pset = add("IFCPROPERTYSET('%s',#5,'Pset_Rebar',$,(%s))" % (guid(b + 10**9), ",".join("#%d" % p for p in properties)))
        add("IFCRELDEFINESBYPROPERTIES('%s',#5,$,$,(#%d),#%d)" % (guid(b + 2 * 10**9), bar, pset))
    add("IFCRELCONTAINEDINSPATIALSTRUCTURE('2Y_p_gv1j9IfjxgrvWmdpH',#5,$,$,(%s),#18)" % ",".join("#%d" % b for b in ids))
    w("ENDSEC;\nEND-ISO-10303-21;\n")
    out.close()
    with open(out_path + ".ids", "w") as f:
        f.write(",".join(str(b) for b in ids))


if __name__ == "__main__":
    main()
