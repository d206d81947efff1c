"""import varnel against varnel-cli and against what a notebook does today: ffmpeg's rgb24 frames
piped into numpy, each frame sliced (or averaged). Run by `varnel_bench python`, which makes the
inputs and sets PYTHONPATH; prints one line per file: medians of REPEATS runs, in seconds."""
import statistics
import subprocess
import sys
import time

import numpy as np

import varnel

CLI, REPEATS, FILES = sys.argv[1], int(sys.argv[2]), sys.argv[3:]


def timed(work):
    times = []
    for _ in range(REPEATS):
        started = time.perf_counter()
        work()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def piped(path, reduce):
    """The notebook's way: every frame as rgb24 through a pipe, reduced to its band in numpy."""
    found = varnel.probe(path)
    size = found.width * found.height * 3
    ffmpeg = subprocess.Popen(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                              stdout=subprocess.PIPE, bufsize=size * 4)
    bands = []
    while True:
        raw = ffmpeg.stdout.read(size)
        if len(raw) < size:
            break
        bands.append(reduce(np.frombuffer(raw, np.uint8).reshape(found.height, found.width, 3)))
    ffmpeg.wait()
    return np.stack(bands)


print(f"{'file':<28}{'scan':>8}{'cli':>8}{'scan/cli':>10}{'pipe':>8}{'scan/pipe':>11}"
      f"{'average':>9}{'np.mean':>9}{'avg/mean':>10}")
for path in FILES:
    scan = timed(lambda: varnel.scan(path).pixels)
    cli = timed(lambda: subprocess.run([CLI, "-q", "--overwrite", "-o", path + ".png", path], check=True))
    pipe = timed(lambda: piped(path, lambda frame: frame[0].copy()))
    # An average band of width 1: each column's mean over the whole frame, as numpy's mean(axis=0).
    average = timed(lambda: varnel.scan(path, band="average").pixels)
    mean = timed(lambda: piped(path, lambda frame: (frame.mean(axis=0) + 0.5).astype(np.uint8)))
    print(f"{path.rsplit('/', 1)[-1]:<28}{scan:8.2f}{cli:8.2f}{scan / cli:10.2f}{pipe:8.2f}{scan / pipe:11.2f}"
          f"{average:9.2f}{mean:9.2f}{average / mean:10.2f}", flush=True)
