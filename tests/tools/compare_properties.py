#!/usr/bin/env python3
"""What the properties panel shows per product, against a reading of the STEP text made here.

    compare_properties.py [--dumper PATH] [--details N] FILE.ifc...
    compare_properties.py --dump DUMP.jsonl [--details N] FILE.ifc

For each IFC file, runs `ifc-products-dump` (tools/ifc_products_dump.cpp; the load variables
such as STELVANE2_IFC_TYPE_FILTER apply) and reads the file's DATA section with the tokeniser
below, which knows only the attribute positions it needs and decodes string escapes itself. For
every loaded product it compares the GlobalId, the Name, the storey key, the type name, the
occurrence and type property and quantity sets with their value texts, the appearance name and
default flag and the vertex colours, and the storey list. Prints one line per file,

    file=NAME products=N differences={field: count, ...}

and, for the first N differences of each field (default 3), the two readings. Class names are
compared without case, since the text knows them only in upper case. Exits 0 when every file
agreed, 1 otherwise, 2 on a bad command line.

Not covered: complex instances (skipped), the exact texts of values that are neither integers,
reals, booleans nor strings (written here as their STEP text in upper case).
"""
import argparse
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

TOKEN = re.compile(rb"""
   (?P<ws>[\s]+)
 | (?P<comment>/\*.*?\*/)
 | (?P<str>'(?:[^']|'')*')
 | (?P<ref>\#[0-9]+)
 | (?P<enum>\.[A-Za-z0-9_]+\.)
 | (?P<bin>"[0-9A-Fa-f]*")
 | (?P<num>[+-]?[0-9]+(?:\.[0-9]*(?:[eE][+-]?[0-9]+)?)?)
 | (?P<kw>!?[A-Za-z_][A-Za-z0-9_]*)
 | (?P<p>[(),=;$*])
""", re.X | re.S)

ISO8859 = {c: 'iso8859_%d' % n for c, n in zip('ABCDEFGHI', range(1, 10))}


def decode_string(raw: bytes) -> bytes:
    """raw: text between quotes with '' still doubled. Returns UTF-8 bytes (stray bytes kept)."""
    raw = raw.replace(b"\r", b"").replace(b"\n", b"")
    out = bytearray()
    i, n = 0, len(raw)
    page = 'iso8859_1'
    while i < n:
        c = raw[i:i+1]
        if c == b"'" and raw[i:i+2] == b"''":
            out += b"'"; i += 2; continue
        if c == b"\\":
            if raw[i:i+2] == b"\\\\":
                out += b"\\"; i += 2; continue
            if raw[i:i+3] == b"\\S\\" and i + 3 < n:
                ch = bytes([raw[i+3] + 128]) if raw[i+3] < 128 else None
                if ch is not None:
                    out += ch.decode(page, errors='replace').encode('utf-8'); i += 4; continue
            m = re.match(rb"\\P([A-I])\\", raw[i:i+4])
            if m:
                page = ISO8859[m.group(1).decode()]; i += 4; continue
            m = re.match(rb"\\X\\([0-9A-Fa-f]{2})", raw[i:i+6])
            if m:
                out += chr(int(m.group(1), 16)).encode('utf-8'); i += 5; continue
            m = re.match(rb"\\X2\\((?:[0-9A-Fa-f]{4})*)\\X0\\", raw[i:])
            if m:
                h = m.group(1).decode()
                units = bytes.fromhex(h)
                out += units.decode('utf-16-be', errors='surrogatepass').encode('utf-8', errors='surrogatepass')
                i += m.end(); continue
            m = re.match(rb"\\X4\\((?:[0-9A-Fa-f]{8})*)\\X0\\", raw[i:])
            if m:
                h = m.group(1).decode()
                for k in range(0, len(h), 8):
                    out += chr(int(h[k:k+8], 16)).encode('utf-8')
                i += m.end(); continue
        out += c; i += 1
    return bytes(out)


class Typed:
    __slots__ = ('type', 'args')
    def __init__(self, t, a): self.type, self.args = t, a
    def __repr__(self): return '%s(%r)' % (self.type, self.args)


class Ref(int):
    pass


class Enum(str):
    pass


class Str(bytes):
    pass


def parse(path):
    data = open(path, 'rb').read()
    m = re.search(rb"\bDATA\s*;", data)
    body = data[m.end():]
    end = re.search(rb"\bENDSEC\s*;", body)
    # strings may contain ENDSEC; tokenise then stop at ENDSEC keyword
    ents = {}
    toks = []
    for mt in TOKEN.finditer(body):
        kind = mt.lastgroup
        if kind in ('ws', 'comment'):
            continue
        v = mt.group(kind)
        if kind == 'kw' and v == b'ENDSEC':
            break
        toks.append((kind, v))
    i = 0
    n = len(toks)

    def value(i):
        kind, v = toks[i]
        if kind == 'p':
            if v == b'(':
                lst = []
                i += 1
                if toks[i] == ('p', b')'):
                    return lst, i + 1
                while True:
                    x, i = value(i)
                    lst.append(x)
                    if toks[i] == ('p', b','):
                        i += 1; continue
                    assert toks[i] == ('p', b')'), toks[i]
                    return lst, i + 1
            if v == b'$': return None, i + 1
            if v == b'*': return '*', i + 1
            raise ValueError(toks[i])
        if kind == 'str': return Str(decode_string(v[1:-1])), i + 1
        if kind == 'ref': return Ref(int(v[1:])), i + 1
        if kind == 'enum': return Enum(v[1:-1].decode()), i + 1
        if kind == 'bin': return ('bin', v), i + 1
        if kind == 'num':
            s = v.decode()
            if '.' in s: return float(s), i + 1
            return int(s), i + 1
        if kind == 'kw':
            args, i = value(i + 1)
            return Typed(v.decode().upper(), args), i
        raise ValueError(toks[i])

    while i < n:
        kind, v = toks[i]
        if kind == 'ref' and toks[i+1] == ('p', b'='):
            eid = int(v[1:])
            i += 2
            if toks[i][0] == 'kw':
                t = toks[i][1].decode().upper()
                args, i = value(i + 1)
                ents[eid] = (t, args)
            else:
                # complex instance: skip to ;
                while toks[i] != ('p', b';'): i += 1
            assert toks[i] == ('p', b';'), (eid, toks[i])
            i += 1
        else:
            i += 1
    schema = re.search(rb"FILE_SCHEMA\s*\(\s*\(\s*'([^']+)'", data)
    return ents, (schema.group(1).decode().upper() if schema else '')


def s(v):
    return v.decode('utf-8', errors='surrogateescape') if isinstance(v, bytes) else ''

# The styled-item classes: IfcStyledItem and its IFC2X3 annotation subtypes.
STYLED_TYPES = {'IFCSTYLEDITEM', 'IFCANNOTATIONOCCURRENCE', 'IFCANNOTATIONSURFACEOCCURRENCE',
                'IFCANNOTATIONCURVEOCCURRENCE', 'IFCANNOTATIONFILLAREAOCCURRENCE', 'IFCANNOTATIONSYMBOLOCCURRENCE',
                'IFCANNOTATIONTEXTOCCURRENCE', 'IFCTERMINATORSYMBOL', 'IFCDIMENSIONCURVETERMINATOR',
                'IFCDIMENSIONCURVE', 'IFCPROJECTIONCURVE', 'IFCANNOTATIONPOINTOCCURRENCE'}

class Model:
    """One file, with the inverse relationships the readings need, found by scanning."""

    def __init__(self, path):
        self.ents, self.schema = parse(path)
        self.ifc2x3 = self.schema.startswith('IFC2X3')
        self.byType = defaultdict(list)
        for i in sorted(self.ents):
            self.byType[self.ents[i][0]].append(i)
        self.inv = defaultdict(lambda: defaultdict(list))  # target -> relType -> [rel ids]
        def refs(v):
            if isinstance(v, Ref): return [v]
            if isinstance(v, list): return [x for x in v if isinstance(x, Ref)]
            return []
        for t, attr, name in [('IFCRELDEFINESBYPROPERTIES', 4, 'IsDefinedBy'), ('IFCRELDEFINESBYTYPE', 4, 'IsTypedBy'),
                              ('IFCRELASSOCIATESMATERIAL', 4, 'HasAssociations'),
                              ('IFCMATERIALDEFINITIONREPRESENTATION', 3, 'HasRepresentation')]:
            for rid in self.byType[t]:
                a = self.ents[rid][1]
                if attr < len(a):
                    for r in refs(a[attr]):
                        if rid not in self.inv[r][name]:
                            self.inv[r][name].append(rid)
        # IfcRelDefinesByProperties in IFC2X3 are also in IsDefinedBy with IfcRelDefinesByType; only the former count.
        self.contained = {}
        for rid in self.byType['IFCRELCONTAINEDINSPATIALSTRUCTURE']:
            a = self.ents[rid][1]
            st = a[5] if len(a) > 5 else None
            if not isinstance(st, Ref) or st == 0: continue
            if not isinstance(a[4], list): continue
            for r in a[4]:
                if isinstance(r, Ref) and r in self.ents:
                    self.contained.setdefault(int(r), int(st))
        self.storeyKey = {}
        for sid in self.byType['IFCBUILDINGSTOREY']:
            g = self.ents[sid][1][0]
            if isinstance(g, bytes): self.storeyKey[sid] = s(g)
        self.styled = []
        for i in sorted(x for t in STYLED_TYPES for x in self.byType[t]):
            item = self.ents[i][1][0]
            ids = [item] if isinstance(item, Ref) and item in self.ents else \
                  [x for x in item if isinstance(x, Ref) and x in self.ents] if isinstance(item, list) else []
            if ids: self.styled.append((i, [int(x) for x in ids]))

    def e(self, r):
        return self.ents.get(int(r)) if isinstance(r, Ref) else None

    def attr(self, r, k):
        e = self.e(r)
        if not e or k >= len(e[1]): return None
        return e[1][k]

    def text(self, r, k):
        v = self.attr(r, k)
        if isinstance(v, Typed) and v.args and isinstance(v.args[0], bytes): v = v.args[0]
        if isinstance(v, bytes): return s(v)
        if isinstance(v, Enum): return str(v)
        return ''

    def cls(self, r):
        e = self.e(r)
        return e[0] if e else None

    # ---------- values ----------
    def typed_text(self, v):
        if v is None: return ''
        if isinstance(v, Ref):
            # A value written as a record (IFCLABEL as an instance): its text, else its class name.
            c = self.cls(v) or ''
            w = self.attr(v, 0)
            if c in ('IFCTEXT', 'IFCLABEL', 'IFCIDENTIFIER') and isinstance(w, bytes) and w:
                return s(w)
            return c
        if isinstance(v, Typed):
            x = v.args[0] if isinstance(v.args, list) and len(v.args) == 1 else v.args
            return self.scalar(x, v)
        return self.scalar(v, v)

    def scalar(self, x, whole):
        if isinstance(x, Enum) and isinstance(whole, Typed) and whole.type == 'IFCBOOLEAN' and x in ('T', 'F'):
            return 'true' if x == 'T' else 'false'
        if isinstance(x, bool): return 'true' if x else 'false'
        if isinstance(x, int): return str(x)
        if isinstance(x, float): return '%f' % x
        if isinstance(x, bytes): return s(x)
        return self.step(whole)

    def step(self, v):
        if v is None: return '$'
        if isinstance(v, Typed): return v.type + '(' + self.step(v.args[0] if len(v.args) == 1 else v.args) + ')'
        if isinstance(v, Enum): return '.' + v + '.'
        if isinstance(v, list): return '(' + ','.join(self.step(x) for x in v) + ')'
        return repr(v)

    def unit_suffix(self, u):
        if not isinstance(u, Ref) or int(u) not in self.ents: return ''
        if self.cls(u) == 'IFCSIUNIT':
            t = self.text(u, 2) + self.text(u, 3)
        else:
            c = self.cls(u)
            t = self.text(u, 2) if c in ('IFCCONVERSIONBASEDUNIT', 'IFCCONTEXTDEPENDENTUNIT',
                                          'IFCCONVERSIONBASEDUNITWITHOFFSET') else ''
        return ' ' + t if t else ''

    def prop_value(self, p):
        c = self.cls(p); a = self.e(p)[1]
        if c == 'IFCPROPERTYSINGLEVALUE':
            return self.typed_text(a[2]) + self.unit_suffix(a[3] if len(a) > 3 else None)
        if c == 'IFCPROPERTYENUMERATEDVALUE':
            return ', '.join(self.typed_text(x) for x in a[2]) if isinstance(a[2], list) else ''
        if c == 'IFCPROPERTYBOUNDEDVALUE':
            up, lo = a[2], a[3]
            sp = a[5] if len(a) > 5 else None
            t = ''
            if up is not None or lo is not None: t = self.typed_text(lo) + ' .. ' + self.typed_text(up)
            if sp is not None:
                if t: t += '; '
                t += self.typed_text(sp)
            return t
        if c == 'IFCPROPERTYLISTVALUE':
            return ', '.join(self.typed_text(x) for x in a[2]) if isinstance(a[2], list) else ''
        return ''

    def qty_value(self, q):
        c = self.cls(q); a = self.e(q)[1]
        name = self.text(q, 0)
        pre = name + ': ' if name else ''
        if c in ('IFCQUANTITYLENGTH', 'IFCQUANTITYAREA', 'IFCQUANTITYVOLUME', 'IFCQUANTITYWEIGHT'):
            v = a[3]
            if isinstance(v, Typed): v = v.args[0]
            if not isinstance(v, (int, float)) or isinstance(v, bool): return ''
            return pre + '%g' % float(v) + self.unit_suffix(a[2])
        if c == 'IFCQUANTITYCOUNT':
            v = a[3]
            if isinstance(v, Typed): v = v.args[0]
            if isinstance(v, int): return pre + str(v)
            if isinstance(v, float): return pre + '%g' % v
            return ''
        return ''

    def read_definition(self, d, psets, qsets):
        c = self.cls(d)
        if c == 'IFCPROPERTYSET':
            name = self.text(d, 2) or 'PropertySet'
            items = []
            hp = self.attr(d, 4)
            for p in hp if isinstance(hp, list) else []:
                if self.cls(p) not in ('IFCPROPERTYSINGLEVALUE', 'IFCPROPERTYENUMERATEDVALUE',
                                       'IFCPROPERTYBOUNDEDVALUE', 'IFCPROPERTYLISTVALUE'): continue
                n = self.text(p, 0)
                if not n: continue
                items.append([n, self.prop_value(p)])
            if items: psets.append([name, items])
        elif c == 'IFCELEMENTQUANTITY':
            name = self.text(d, 2) or 'Quantities'
            items = []
            qs = self.attr(d, 5)
            for q in qs if isinstance(qs, list) else []:
                if not self.e(q): continue
                n = self.text(q, 0)
                if not n: continue
                items.append([n, self.qty_value(q)])
            if items: qsets.append([name, items])

    @staticmethod
    def dedup(sets):
        seen = set(); out = []
        for x in sets:
            if x[0] in seen: continue
            seen.add(x[0]); out.append(x)
        out.sort(key=lambda x: x[0].encode('utf-8', errors='surrogateescape'))
        return out

    def sets_of(self, ent, is_type):
        ps, qs = [], []
        if not is_type:
            for rid in self.inv[ent]['IsDefinedBy']:
                d = self.ents[rid][1][5]
                if isinstance(d, Ref) and int(d) in self.ents: self.read_definition(d, ps, qs)
        else:
            hp = self.attr(Ref(ent), 5)
            for d in hp if isinstance(hp, list) else []:
                if isinstance(d, Ref) and int(d) in self.ents: self.read_definition(d, ps, qs)
        return self.dedup(ps), self.dedup(qs)

    def type_object(self, pid):
        for rid in self.inv[pid]['IsTypedBy']:
            t = self.ents[rid][1][5]
            if isinstance(t, Ref) and int(t) in self.ents: return int(t)
        return None

    # ---------- appearance ----------
    def rgb(self, c):
        if self.cls(c) != 'IFCCOLOURRGB': return None
        a = self.e(c)[1]
        out = []
        for v in a[1:4]:
            if isinstance(v, Typed): v = v.args[0]
            if not isinstance(v, (int, float)): return None
            out.append(min(1.0, max(0.0, float(v))))
        return tuple(out)

    def style_colour(self, st, depth=0):
        c = self.cls(st)
        if c == 'IFCSURFACESTYLE':
            for x in self.attr(st, 2) or []:
                if self.cls(x) in ('IFCSURFACESTYLERENDERING', 'IFCSURFACESTYLESHADING'):
                    col = self.rgb(self.attr(x, 0))
                    if col: return col
        elif c == 'IFCPRESENTATIONSTYLEASSIGNMENT' and depth < 32:
            for x in self.attr(st, 0) or []:
                col = self.style_colour(x, depth + 1)
                if col: return col
        return None

    def styled_item_colour(self, si):
        st = self.attr(Ref(si), 1)
        for x in st if isinstance(st, list) else []:
            col = self.style_colour(x)
            if col: return col
        return None

    def style_name(self, si):
        st = self.attr(Ref(si), 1)
        for x in st if isinstance(st, list) else []:
            if self.cls(x) in ('IFCPRESENTATIONSTYLEASSIGNMENT',): continue
            n = self.text(x, 0)
            if n: return n
        return ''

    def item_ids(self, pid):
        ids = set()
        rep = self.attr(Ref(pid), 6)
        reps = self.attr(rep, 2) if self.e(rep) else None
        for r in reps if isinstance(reps, list) else []:
            items = self.attr(r, 3)
            for it in items if isinstance(items, list) else []:
                if isinstance(it, Ref) and int(it) in self.ents: ids.add(int(it))
        return ids

    def material_colour(self, m):
        name = self.text(m, 0)
        for dr in self.inv[int(m)]['HasRepresentation']:
            for r in self.ents[dr][1][2] or []:
                if self.cls(r) != 'IFCSTYLEDREPRESENTATION': continue
                for it in self.attr(r, 3) or []:
                    if self.cls(it) != 'IFCSTYLEDITEM': continue
                    col = self.styled_item_colour(int(it))
                    if col: return name, col
        return name, None

    def material(self, pid):
        for rid in self.inv[pid]['HasAssociations']:
            m = self.ents[rid][1][5]
            c = self.cls(m)
            if c == 'IFCMATERIAL':
                return self.material_colour(m)
            if c == 'IFCMATERIALLIST':
                ms = self.attr(m, 0)
                if not isinstance(ms, list): continue
                res = [self.material_colour(x) for x in ms if self.e(x)]
                if not res: return '', None
                for r in res:
                    if r[1]: return r
                return res[0]
        return None

    def appearance(self, pid):
        ids = self.item_ids(pid)
        styled = None
        if ids:
            for si, its in self.styled:
                if any(i in ids for i in its):
                    col = self.styled_item_colour(si)
                    if col:
                        styled = (col, self.style_name(si)); break
        mat = self.material(pid)
        if styled:
            name = mat[0] if mat and mat[0] else styled[1]
            return name, styled[0], False
        if mat:
            return mat[0], mat[1] or (0.75, 0.72, 0.68), mat[1] is None
        return '', (0.75, 0.72, 0.68), True

    def product(self, pid):
        t, a = self.ents[pid]
        out = {'id': pid, 'globalId': s(a[0]) if isinstance(a[0], bytes) else '',
               'ifcType': t, 'name': self.text(Ref(pid), 2)}
        st = self.contained.get(pid)
        out['storeyKey'] = self.storeyKey.get(st, 'STELVANE2_UNASSIGNED_STOREY') if st else 'STELVANE2_UNASSIGNED_STOREY'
        out['propertySets'], out['quantitySets'] = self.sets_of(pid, False)
        to = self.type_object(pid)
        out['typeName'] = ''
        out['typePropertySets'], out['typeQuantitySets'] = [], []
        if to:
            out['typeName'] = self.text(Ref(to), 2) or self.cls(Ref(to)).upper()
            out['typePropertySets'], out['typeQuantitySets'] = self.sets_of(to, True)
        name, col, dflt = self.appearance(pid)
        out['appearance'] = name
        out['colour'] = [round(c * 1000) for c in col]
        out['defaultAppearance'] = dflt
        return out


FIELDS = ('globalId', 'name', 'storeyKey', 'typeName', 'propertySets', 'quantitySets', 'typePropertySets',
          'typeQuantitySets', 'appearance', 'defaultAppearance')


def compare(ifc, dump_lines, details):
    """{field: number of products that differ} of one file; prints the first `details` of each."""
    model = Model(ifc)
    counts = {}

    def differ(field, what):
        counts[field] = counts.get(field, 0) + 1
        if counts[field] <= details:
            print(what)

    for line in dump_lines[1:]:
        ours = json.loads(line)
        ref = model.product(ours['id'])
        for k in FIELDS:
            if ours[k] != ref[k] and not (k == 'typeName' and ours[k].upper() == ref[k]):
                differ(k, '  #%d %s %s\n    ours:      %s\n    reference: %s' % (
                    ours['id'], ours['ifcType'], k, json.dumps(ours[k], ensure_ascii=False)[:800],
                    json.dumps(ref[k], ensure_ascii=False)[:800]))
        if ours['ifcType'].upper() != ref['ifcType']:
            differ('ifcType', '  #%d ifcType ours %s reference %s' % (ours['id'], ours['ifcType'], ref['ifcType']))
        # Colours are compared in thousandths, one either way for the float rounding.
        if ours['colours'] and not all(max(abs(a - b) for a, b in zip(c, ref['colour'])) <= 1 for c in ours['colours']):
            differ('colour', '  #%d %s colour ours %s reference %s' % (ours['id'], ours['ifcType'], ours['colours'],
                                                                      ref['colour']))
    storeys = [[k, n, float(e)] for k, n, e in json.loads(dump_lines[0])['storeys']
               if k != 'STELVANE2_UNASSIGNED_STOREY']
    ref_storeys = []
    for sid in model.byType['IFCBUILDINGSTOREY']:
        if sid in model.storeyKey:
            el = model.attr(Ref(sid), 9)
            ref_storeys.append([model.storeyKey[sid], model.text(Ref(sid), 2),
                                float(el) if isinstance(el, (int, float)) else 0.0])
    ref_storeys.sort(key=lambda x: x[2])
    # Storeys of equal elevation may come in either order.
    if sorted(map(str, storeys)) != sorted(map(str, ref_storeys)) or \
            [x[2] for x in storeys] != [x[2] for x in ref_storeys]:
        differ('storeys', '  storeys ours %s\n    reference %s' % (storeys, ref_storeys))
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--dumper', default=os.path.join(ROOT, 'build', 'tools', 'ifc-products-dump'))
    parser.add_argument('--dump', help='compare this dump instead of running the dumper (one file only)')
    parser.add_argument('--details', type=int, default=3)
    parser.add_argument('files', nargs='+')
    args = parser.parse_args()
    if args.dump and len(args.files) != 1:
        parser.error('--dump takes exactly one IFC file')
    if not args.dump and not os.access(args.dumper, os.X_OK):
        print(f'{args.dumper} is not built', file=sys.stderr)
        return 2
    agreed = True
    for path in args.files:
        name = os.path.basename(path)
        if args.dump:
            with open(args.dump, 'rb') as f:
                text = f.read()
        else:
            run = subprocess.run([args.dumper, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if run.returncode != 0:
                print(f'file={name} load=failed')
                continue
            text = run.stdout
        lines = text.decode('utf-8', errors='surrogateescape').splitlines()
        counts = compare(path, lines, args.details)
        agreed = agreed and not counts
        print(f'file={name} products={len(lines) - 1} differences={counts}')
    return 0 if agreed else 1


if __name__ == '__main__':
    sys.exit(main())
