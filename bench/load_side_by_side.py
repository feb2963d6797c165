#!/usr/bin/env python3
"""Times our whole IFC load against the web engine's open-and-stream-all-meshes, side by side.

    load_side_by_side.py [--runs N] [--bench PATH] [--node-modules DIR] FILE...

Per file and run, in turn: web_ifc_load_time.js, ifc-load-bench --workers 8 and
ifc-load-bench --workers 1 (STELVANE2_IFC_TYPE_FILTER=all unless set). Prints one line per file
with the medians of the runs:

    file=... web_s=... web_mb=... web_tri=... w8_s=... w8_mb=... w1_s=... w1_mb=... tri=...
    w8/web=... w1/web=... w8_outside_extract=...%

The runs interleave so that a shared, loaded machine slows all three alike; the ratios are the
figures to compare. web_tri and tri are the triangle counts each made: where the web engine skips
geometry it cannot convert, its time covers less work.
"""
import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def fields(line):
    out = {}
    for token in line.split():
        if '=' in token:
            key, value = token.split('=', 1)
            out[key] = value
    return out


def last_line(text, prefix):
    lines = [l for l in text.splitlines() if l.startswith(prefix)]
    return lines[-1] if lines else ''


def run_web(node_modules, path):
    env = dict(os.environ, NODE_PATH=node_modules)
    done = subprocess.run(['node', os.path.join(HERE, 'web_ifc_load_time.js'), path], env=env,
                          capture_output=True, text=True, timeout=1800)
    f = fields(last_line(done.stdout, 'file='))
    if f.get('ok') != '1':
        return None
    return float(f['seconds']), float(f['peak_rss_mb']), int(f['triangles'])


def run_ours(bench, workers, path):
    env = dict(os.environ)
    env.setdefault('STELVANE2_IFC_TYPE_FILTER', 'all')
    done = subprocess.run([bench, '--workers', str(workers), '--detail', path], env=env,
                          capture_output=True, text=True, timeout=1800)
    f = fields(last_line(done.stdout, 'file='))
    if f.get('ok') != '1':
        return None
    return (float(f['seconds']), float(f['peak_rss_mb']), int(f['triangles']),
            float(f['extract_s']))


def median(values):
    return statistics.median(values) if values else float('nan')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--bench', default=os.path.join(ROOT, 'build', 'bench', 'ifc-load-bench'))
    parser.add_argument('--node-modules', default=os.path.join(ROOT, 'tests', 'tools', 'node', 'node_modules'))
    parser.add_argument('files', nargs='+')
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.node_modules, 'web-ifc', 'package.json')):
        print(f'web-ifc not found under {args.node_modules} (scripts/setup installs it)', file=sys.stderr)
        return 2
    failed = False
    for path in args.files:
        web, w8, w1 = [], [], []
        for _ in range(args.runs):
            for results, run in ((web, lambda: run_web(args.node_modules, path)),
                                 (w8, lambda: run_ours(args.bench, 8, path)),
                                 (w1, lambda: run_ours(args.bench, 1, path))):
                result = run()
                if result is not None:
                    results.append(result)
        if not w8 or not w1:
            print(f'file={path} ok=0')
            failed = True
            continue
        web_s = median([r[0] for r in web])
        w8_s = median([r[0] for r in w8])
        w1_s = median([r[0] for r in w1])
        outside = 100.0 * median([(r[0] - r[3]) / r[0] for r in w8 if r[0] > 0])
        print(f'file={path} web_s={web_s:.3f} web_mb={median([r[1] for r in web]):.1f} '
              f'web_tri={median([r[2] for r in web]):.0f} '
              f'w8_s={w8_s:.3f} w8_mb={median([r[1] for r in w8]):.1f} '
              f'w1_s={w1_s:.3f} w1_mb={median([r[1] for r in w1]):.1f} tri={w8[0][2]} '
              f'w8/web={w8_s / web_s:.2f} w1/web={w1_s / web_s:.2f} '
              f'w8_outside_extract={outside:.0f}%', flush=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
