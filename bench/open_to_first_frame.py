#!/usr/bin/env python3
"""Times the viewer from its start on a file to the first frame that shows the loaded model.

    open_to_first_frame.py [--workers N] [--binary PATH] [--timeout S] FILE...

For each file it starts the real program (`stelvane2 FILE`) on an X display with Qt's xcb
platform and the lavapipe Vulkan driver, and prints one line:

    file=... ok=0|1 first_frame_s=... load_s=... reveal_s=... peak_rss_mb=... cpu_s=... raster_cpu_s=...
    workers=...

first_frame_s runs from just before the process is started to the moment the program reports the
end of its first frame that drew model geometry (STELVANE2_REPORT_FIRST_MODEL_FRAME, which makes
it write "first-model-frame" to standard error). load_s is the load pipeline's own time (list,
extract, assemble) and reveal_s the upload and snapshot inside the frame step, both from the
program's "IFC load timings:" line; peak_rss_mb is the process's peak resident set, read just
before it is ended. cpu_s is the processor time the process had used by then, and raster_cpu_s
the part of it spent in the rasteriser's threads (lavapipe's "llvmpipe-N"): frames drawn while
the load runs show up there, taken from the load's workers. The figure to compare is
first_frame_s against ifc-load-bench's seconds for the same file and worker count.

--workers sets STELVANE2_IFC_WORKERS for the program; the other load options come from the
environment as for any load. Without DISPLAY the script starts its own Xvfb. The program's
settings go to a temporary folder, so the user's theme and recent files are neither read nor
changed.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LAVAPIPE_ICD = '/usr/share/vulkan/icd.d/lvp_icd.x86_64.json'
TIMINGS = re.compile(r'IFC load timings:\s*([\d.]+)\s*\+\s*([\d.]+)\s*\+\s*([\d.]+)\s*ms.*reveal=\s*([\d.]+)')


def start_xvfb():
    """Starts Xvfb on a free display number; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit('Error: Xvfb did not start')
    return xvfb, ':' + number


def peak_rss_mb(pid):
    try:
        with open(f'/proc/{pid}/status') as status:
            for line in status:
                if line.startswith('VmHWM:'):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def cpu_seconds(pid):
    """(whole process, rasteriser threads) processor seconds so far, user plus system. The whole
    process's figure includes threads that have ended (the load's workers); the rasteriser's
    threads live as long as the device."""
    tick = os.sysconf('SC_CLK_TCK')
    total = raster = 0.0
    try:
        with open(f'/proc/{pid}/stat') as stat:
            text = stat.read()
        fields = text[text.rindex(')') + 2:].split()
        total = (int(fields[11]) + int(fields[12])) / tick
        tasks = os.listdir(f'/proc/{pid}/task')
    except OSError:
        return total, 0.0
    for tid in tasks:
        try:
            with open(f'/proc/{pid}/task/{tid}/stat') as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index('(') + 1:text.rindex(')')]
        fields = text[text.rindex(')') + 2:].split()
        if name.startswith('llvmpipe'):
            raster += (int(fields[11]) + int(fields[12])) / tick
    return total, raster


def run_one(binary, path, env, timeout):
    state = {'first_frame_s': None, 'load_s': None, 'reveal_s': None, 'failed': None, 'cpu_s': None,
             'raster_cpu_s': None}
    seen = threading.Event()
    start = time.monotonic()
    process = subprocess.Popen([binary, path], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, errors='replace')

    def read_stderr():
        for line in process.stderr:
            if line.startswith('first-model-frame'):
                state['first_frame_s'] = time.monotonic() - start
                seen.set()
            elif match := TIMINGS.search(line):
                list_ms, extract_ms, assemble_ms, reveal_ms = (float(g) for g in match.groups())
                state['load_s'] = (list_ms + extract_ms + assemble_ms) / 1000.0
                state['reveal_s'] = reveal_ms / 1000.0
            elif 'IFC load finished (failed)' in line and state['failed'] is None:
                state['failed'] = line.strip()
                seen.set()
        seen.set()  # the program ended

    reader = threading.Thread(target=read_stderr, daemon=True)
    reader.start()
    seen.wait(timeout)
    rss = peak_rss_mb(process.pid)
    state['cpu_s'], state['raster_cpu_s'] = cpu_seconds(process.pid)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    reader.join(5)
    return state, rss


def fmt(value):
    return 'nan' if value is None else f'{value:.3f}'


def main():
    parser = argparse.ArgumentParser(description='Times the viewer from start to the first frame with the model.')
    parser.add_argument('--workers', type=int, help='load workers (STELVANE2_IFC_WORKERS)')
    parser.add_argument('--binary', default=os.path.join(ROOT, 'build', 'bin', 'stelvane2'))
    parser.add_argument('--timeout', type=float, default=600.0, help='seconds to wait for the first model frame')
    parser.add_argument('files', nargs='+')
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        sys.exit(f'Error: no program at {args.binary} (build it, or pass --binary)')

    xvfb = None
    env = dict(os.environ)
    if not env.get('DISPLAY'):
        if not shutil.which('Xvfb'):
            sys.exit('Error: no DISPLAY and no Xvfb')
        xvfb, env['DISPLAY'] = start_xvfb()
    env['QT_QPA_PLATFORM'] = 'xcb'
    if 'VK_ICD_FILENAMES' not in env and os.path.exists(LAVAPIPE_ICD):
        env['VK_ICD_FILENAMES'] = LAVAPIPE_ICD
    env['STELVANE2_REPORT_FIRST_MODEL_FRAME'] = '1'
    env.pop('STELVANE2_IFC', None)  # it would win over the file argument
    if args.workers is not None:
        env['STELVANE2_IFC_WORKERS'] = str(args.workers)
    workers = env.get('STELVANE2_IFC_WORKERS', 'default')

    failures = 0
    try:
        with tempfile.TemporaryDirectory(prefix='open-to-first-frame-') as settings:
            env['XDG_CONFIG_HOME'] = settings
            for path in args.files:
                state, rss = run_one(args.binary, path, env, args.timeout)
                ok = state['first_frame_s'] is not None and state['failed'] is None
                failures += 0 if ok else 1
                line = (f'file={path} ok={int(ok)} first_frame_s={fmt(state["first_frame_s"])} '
                        f'load_s={fmt(state["load_s"])} reveal_s={fmt(state["reveal_s"])} '
                        f'peak_rss_mb={rss:.1f} cpu_s={fmt(state["cpu_s"])} '
                        f'raster_cpu_s={fmt(state["raster_cpu_s"])} workers={workers}')
                if state['failed']:
                    line += ' error="' + state['failed'].replace('"', "'") + '"'
                print(line, flush=True)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
    return 0 if failures == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
