#!/usr/bin/env python3
"""Per-product mesh volumes of our load against those of an independent reader.

    compare_volumes.py [--check PATH] [--node-modules DIR] [--relative F] [--absolute M3] [--details] FILE.ifc...
    compare_volumes.py --ours OURS.txt --reference REF.tsv [--relative F] [--absolute M3] [--details]

For each IFC file, runs `ifc-volume-check --all` (every product's loaded mesh; the load options
come from the environment, so set STELVANE2_IFC_TYPE_FILTER=all to draw what the reference draws,
and fine STELVANE2_IFC_LINEAR_DEFLECTION / STELVANE2_IFC_ANGULAR_DEFLECTION, e.g. 0.001 and 0.1,
to keep the tessellation of curved faces out of the difference) and tests/tools/web_ifc_volumes.js
(the web-ifc package), joins their products by express id and sets the volumes side by side. Two
volumes agree when they differ by at most max(relative * the larger magnitude, absolute), by
default max(2 %, 1e-4 m3). Prints one line per file,

    file=NAME ours=N reference=M both=K within=W beyond=B beyond_open=O only_ours=A only_reference=C

beyond counting the disagreements where both meshes are closed, beyond_open those where at least
one is open (its volume means little), and with --details one line per disagreement and per
product only one side draws:

    beyond #ID TYPE ours=V1 reference=V2 diff_pct=P closed=c1/c2 triangles=t1/t2 name="..."
    beyond_open #ID ... (same fields)
    only_ours #ID TYPE ours=V1 name="..."
    only_reference #ID TYPE reference=V2 name="..."

diff_pct is (ours - reference) / |reference| in per cent. A product only one side draws is not a
fault by itself (the reader skips openings, spaces and many bars). A file either side cannot load
is reported as "ours=failed" or "reference=failed" and not compared. Exits 0 when every file was
compared, 1 otherwise, 2 on a bad command line.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def read_ours(path):
    """{express id: (type, volume, closed, triangles, name)} from the product lines of ifc-volume-check --all."""
    out = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            if not line.startswith('product '):
                continue
            head, _, name = line.rstrip('\n').partition(' name=')
            fields = dict(cell.split('=', 1) for cell in head.split()[1:])
            out[int(fields['id'])] = (fields['type'], float(fields['ours_m3']), fields['closed'] == '1',
                                      int(fields['triangles']), name.strip('"'))
    return out


def read_reference(path):
    """{express id: (type, volume, closed, triangles, name)} of a web_ifc_volumes.js TSV."""
    out = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        header = f.readline().rstrip('\n').split('\t')
        if header[:4] != ['id', 'type', 'triangles', 'volume_m3']:
            raise ValueError(f'{path}: not a volumes file')
        for line in f:
            cells = line.rstrip('\n').split('\t')
            if len(cells) < 7:
                continue
            out[int(cells[0])] = (cells[1], float(cells[3]), cells[4] == '1', int(cells[2]), cells[6])
    return out


def compare(ours, reference, relative, absolute):
    """The disagreements and one-sided products as (kind, id, detail) tuples, by kind then id, and the count within."""
    rows, within = [], 0
    for pid in sorted(set(ours) & set(reference)):
        a, b = ours[pid], reference[pid]
        if abs(a[1] - b[1]) <= max(relative * max(abs(a[1]), abs(b[1])), absolute):
            within += 1
            continue
        kind = 'beyond' if a[2] and b[2] else 'beyond_open'
        pct = f'{100.0 * (a[1] - b[1]) / abs(b[1]):.2f}' if b[1] else 'inf'
        rows.append((kind, pid, f'{a[0]} ours={a[1]:.6f} reference={b[1]:.6f} diff_pct={pct} '
                                f'closed={int(a[2])}/{int(b[2])} triangles={a[3]}/{b[3]} name="{a[4]}"'))
    for pid in sorted(set(ours) - set(reference)):
        rows.append(('only_ours', pid, f'{ours[pid][0]} ours={ours[pid][1]:.6f} name="{ours[pid][4]}"'))
    for pid in sorted(set(reference) - set(ours)):
        b = reference[pid]
        rows.append(('only_reference', pid, f'{b[0]} reference={b[1]:.6f} name="{b[4]}"'))
    order = {'beyond': 0, 'beyond_open': 1, 'only_ours': 2, 'only_reference': 3}
    rows.sort(key=lambda r: (order[r[0]], r[1]))
    return rows, within


def summary(name, ours, reference, rows, within):
    count = lambda kind: sum(1 for r in rows if r[0] == kind)
    return (f'file={name} ours={len(ours)} reference={len(reference)} both={len(set(ours) & set(reference))} '
            f'within={within} beyond={count("beyond")} beyond_open={count("beyond_open")} '
            f'only_ours={count("only_ours")} only_reference={count("only_reference")}')


def report(name, ours, reference, args):
    rows, within = compare(ours, reference, args.relative, args.absolute)
    print(summary(name, ours, reference, rows, within), flush=True)
    if args.details:
        for kind, pid, detail in rows:
            print(f'  {kind} #{pid} {detail}')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--check', default=os.path.join(ROOT, 'build', 'tools', 'ifc-volume-check'))
    parser.add_argument('--node-modules', default=os.path.join(ROOT, 'tests', 'tools', 'node', 'node_modules'))
    parser.add_argument('--relative', type=float, default=0.02)
    parser.add_argument('--absolute', type=float, default=1e-4)
    parser.add_argument('--details', action='store_true')
    parser.add_argument('--ours')
    parser.add_argument('--reference')
    parser.add_argument('files', nargs='*')
    args = parser.parse_args()

    if args.ours or args.reference:
        if not (args.ours and args.reference) or args.files:
            parser.error('--ours and --reference go together and without FILE arguments')
        report(os.path.basename(args.ours), read_ours(args.ours), read_reference(args.reference), args)
        return 0
    if not args.files:
        parser.error('no files')
    if not os.access(args.check, os.X_OK):
        print(f'{args.check} is not built', file=sys.stderr)
        return 2
    if not os.path.isfile(os.path.join(args.node_modules, 'web-ifc', 'package.json')):
        print(f'web-ifc not found under {args.node_modules} '
              '(npm install --prefix tests/tools/node web-ifc@0.0.78)', file=sys.stderr)
        return 2

    status = 0
    env = dict(os.environ, NODE_PATH=args.node_modules)
    with tempfile.TemporaryDirectory() as tmp:
        ours_txt, ref_tsv = os.path.join(tmp, 'ours.txt'), os.path.join(tmp, 'reference.tsv')
        for path in args.files:
            name = os.path.basename(path)
            if os.path.exists(ref_tsv):
                os.remove(ref_tsv)
            with open(ours_txt, 'w') as f:
                check = subprocess.run([args.check, '--all', path], stdout=f, stderr=subprocess.DEVNULL, timeout=1800)
            ref = subprocess.run(['node', os.path.join(HERE, 'web_ifc_volumes.js'), path, ref_tsv], env=env,
                                 capture_output=True, text=True, timeout=1800)
            if check.returncode != 0:
                print(f'file={name} ours=failed')
                status = 1
                continue
            if ref.returncode != 0 or not os.path.exists(ref_tsv):
                print(f'file={name} reference=failed')
                status = 1
                continue
            report(name, read_ours(ours_txt), read_reference(ref_tsv), args)
    return status


if __name__ == '__main__':
    sys.exit(main())
