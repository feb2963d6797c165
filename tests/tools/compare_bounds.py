#!/usr/bin/env python3
"""Per-product bounds of our geometry iterator against those of an independent reader.

    compare_bounds.py [--dump PATH] [--node-modules DIR] [--tolerance M] [--details] FILE.ifc...
    compare_bounds.py --ours OURS.tsv --reference REF.tsv [--tolerance M] [--details]

For each IFC file, runs `ifc-bounds-dump --threads 1 --bounds` and tests/tools/web_ifc_bounds.js
(the web-ifc package) and compares the two per-product bounds files: the products only one side
delivers, and those whose boxes differ by more than the tolerance (default 0.01 m) in any of
their six coordinates. Prints one line per file,

    file=NAME ours=N reference=M both=K only_ours=A only_reference=B differ=C

and with --details one line per disagreement, "  only_ours #ID TYPE", "  only_reference #ID TYPE"
or "  differ #ID TYPE delta=D ours=(...) reference=(...)", D the largest coordinate difference in
metres. A file the reference cannot open is reported as "reference=failed" and not compared.
Exits 0 when every file was compared, 1 otherwise, 2 on a bad command line.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def read_bounds(path):
    """{express id: (type, triangles, (minx, miny, minz, maxx, maxy, maxz))} of one bounds TSV."""
    out = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        header = f.readline().rstrip('\n').split('\t')
        if header[:4] != ['guid', 'id', 'type', 'triangles']:
            raise ValueError(f'{path}: not a bounds file')
        for line in f:
            cells = line.rstrip('\n').split('\t')
            if len(cells) != 10:
                continue
            out[int(cells[1])] = (cells[2], int(cells[3]), tuple(float(c) for c in cells[4:]))
    return out


def compare(ours, reference, tolerance):
    """The disagreements as (kind, id, type, detail) tuples, by kind then id."""
    rows = []
    for pid in sorted(set(ours) - set(reference)):
        rows.append(('only_ours', pid, ours[pid][0], ''))
    for pid in sorted(set(reference) - set(ours)):
        rows.append(('only_reference', pid, reference[pid][0], ''))
    for pid in sorted(set(ours) & set(reference)):
        a, b = ours[pid][2], reference[pid][2]
        delta = max(abs(x - y) for x, y in zip(a, b))
        if delta > tolerance:
            fmt = lambda box: '(' + ','.join(f'{v:.4f}' for v in box) + ')'
            rows.append(('differ', pid, ours[pid][0], f'delta={delta:.4f} ours={fmt(a)} reference={fmt(b)}'))
    return rows


def summary(name, ours, reference, rows):
    count = lambda kind: sum(1 for r in rows if r[0] == kind)
    return (f'file={name} ours={len(ours)} reference={len(reference)} both={len(set(ours) & set(reference))} '
            f'only_ours={count("only_ours")} only_reference={count("only_reference")} differ={count("differ")}')


def print_rows(rows):
    for kind, pid, type_name, detail in rows:
        print(f'  {kind} #{pid} {type_name}' + (f' {detail}' if detail else ''))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--dump', default=os.path.join(ROOT, 'build', 'tools', 'ifc-bounds-dump'))
    parser.add_argument('--node-modules', default=os.path.join(ROOT, 'tests', 'tools', 'node', 'node_modules'))
    parser.add_argument('--tolerance', type=float, default=0.01)
    parser.add_argument('--details', action='store_true')
    parser.add_argument('--ours')
    parser.add_argument('--reference')
    parser.add_argument('files', nargs='*')
    args = parser.parse_args()

    if args.ours or args.reference:
        if not (args.ours and args.reference) or args.files:
            parser.error('--ours and --reference go together and without FILE arguments')
        ours, reference = read_bounds(args.ours), read_bounds(args.reference)
        rows = compare(ours, reference, args.tolerance)
        print(summary(os.path.basename(args.ours), ours, reference, rows))
        if args.details:
            print_rows(rows)
        return 0
    if not args.files:
        parser.error('no files')
    if not os.access(args.dump, os.X_OK):
        print(f'{args.dump} is not built', file=sys.stderr)
        return 2
    if not os.path.isfile(os.path.join(args.node_modules, 'web-ifc', 'package.json')):
        print(f'web-ifc not found under {args.node_modules} '
              '(npm install --prefix tests/tools/node web-ifc@0.0.78)', file=sys.stderr)
        return 2

    status = 0
    env = dict(os.environ, NODE_PATH=args.node_modules)
    with tempfile.TemporaryDirectory() as tmp:
        ours_tsv, ref_tsv = os.path.join(tmp, 'ours.tsv'), os.path.join(tmp, 'reference.tsv')
        for path in args.files:
            name = os.path.basename(path)
            for p in (ours_tsv, ref_tsv):
                if os.path.exists(p):
                    os.remove(p)
            subprocess.run([args.dump, '--threads', '1', '--bounds', ours_tsv, path],
                           capture_output=True, text=True, timeout=1800)
            ref = subprocess.run(['node', os.path.join(HERE, 'web_ifc_bounds.js'), path, ref_tsv], env=env,
                                 capture_output=True, text=True, timeout=1800)
            if ref.returncode != 0 or not os.path.exists(ref_tsv):
                print(f'file={name} reference=failed')
                status = 1
                continue
            if not os.path.exists(ours_tsv):
                print(f'file={name} ours=failed')
                status = 1
                continue
            ours, reference = read_bounds(ours_tsv), read_bounds(ref_tsv)
            rows = compare(ours, reference, args.tolerance)
            print(summary(name, ours, reference, rows), flush=True)
            if args.details:
                print_rows(rows)
    return status


if __name__ == '__main__':
    sys.exit(main())
