"""import varnel against varnel-cli: the same strips and band times from the same engine, its
errors as Python exceptions, and a scan that other threads and Ctrl-C can get at."""
import _thread
import concurrent.futures
import csv
import inspect
import io
import multiprocessing
import os
import pickle
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from PIL import Image

import varnel

CLI = os.environ["VARNEL_CLI"]


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *arguments], check=True)


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    folder = tmp_path_factory.mktemp("media")
    clip = folder / "clip.avi"
    # Lossless, with a moving picture: every band differs from its neighbours.
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=96x64:r=25", "-frames:v", "60", "-c:v", "ffv1", str(clip))
    stills = folder / "stills"
    stills.mkdir()
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=48x32:r=5", "-frames:v", "12", str(stills / "img%d.png"))
    long_clip = folder / "long.avi"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-frames:v", "3000", "-c:v", "mpeg4", "-q:v", "5",
           str(long_clip))
    # A picture moving up across a row slit, three lines a frame: what a speed correction measures.
    pan = folder / "pan.avi"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=96x400:r=25", "-vf", "crop=96:64:0:'min(n*3,330)'", "-frames:v", "80",
           "-c:v", "ffv1", str(pan))
    # A start signal: a tone from 1.2 s, after a second of silence.
    race = folder / "race.mkv"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=96x64:r=25", "-f", "lavfi", "-i",
           "aevalsrc='0.8*sin(2*PI*1000*t)*gt(t,1.2)':s=48000:d=3", "-t", "3", "-c:v", "ffv1", "-c:a", "pcm_s16le",
           str(race))
    return {"clip": clip, "stills": stills, "long": long_clip, "folder": folder, "pan": pan, "race": race}


def cli_strip(tmp_path, source, arguments):
    """The PNG and the --times table varnel-cli writes for `source` with `arguments`."""
    picture = tmp_path / "cli.png"
    table = tmp_path / "cli.csv"
    subprocess.run([CLI, "-q", "--overwrite", "-o", str(picture), "--times", str(table), *arguments, str(source)],
                   check=True)
    rows = list(csv.reader(line for line in table.read_text().splitlines() if not line.startswith("#")))
    return np.asarray(Image.open(picture).convert("RGB")), rows[1:]


CASES = [
    # (name, the keywords, the same as varnel-cli's options, source)
    ("rows", dict(), [], "clip"),
    ("columns, centred, wide", dict(direction="columns", position="center", width=3),
     ["--direction", "columns", "--position", "center", "--width", "3"], "clip"),
    ("average", dict(band="average", width=8, position=10), ["--band", "average", "--width", "8", "--position", "10"],
     "clip"),
    ("mean colour", dict(band="mean-colour"), ["--band", "mean-colour"], "clip"),
    ("moving slit", dict(position="0:63"), ["--position", "0:63"], "clip"),
    ("angle", dict(angle=30, position=-5, width=2), ["--angle", "30", "--position", "-5", "--width", "2"], "clip"),
    ("range with a step", dict(start="5f", stop=1.6, step=3), ["--from", "5f", "--to", "1.6", "--step", "3"], "clip"),
    ("inverted side", dict(side="invert"), ["--side", "invert"], "clip"),
    ("folder of images", dict(position=4), ["--position", "4"], "stills"),
    ("images by number", dict(start="3f", stop="9f", step=2, position=4),
     ["--from", "3f", "--to", "9f", "--step", "2", "--position", "4"], "stills"),
    ("speed measured", dict(speed="auto", position=32), ["--speed", "auto", "--position", "32"], "pan"),
    ("zero at a time of the file", dict(zero=1.5), ["--zero", "1.5"], "clip"),
    ("zero at the start signal", dict(zero="audio"), ["--zero", "audio"], "race"),
    ("zero at the signal searched for", dict(zero="audio:1-"), ["--zero", "audio:1-"], "race"),
]


@pytest.mark.parametrize("name,keywords,arguments,source", CASES, ids=[case[0] for case in CASES])
def test_scan_is_the_command_lines_strip(tmp_path, media, name, keywords, arguments, source):
    strip = varnel.scan(str(media[source]), **keywords)
    expected, rows = cli_strip(tmp_path, media[source], arguments)
    pixels = strip.pixels
    assert pixels.dtype == np.uint8 and pixels.shape == expected.shape
    assert np.array_equal(pixels, expected)
    times = strip.times
    assert len(times) == len(rows) == len(strip)
    assert [int(row[0]) for row in rows] == list(times["band"])
    assert [int(row[1]) for row in rows] == list(times["frame"])
    if "clock" in times.dtype.names:
        shown = [str(np.datetime64(int(row), "ms")) for row in times["clock"].astype("int64")]
        assert [row[2][:23] for row in rows] == [text.replace(" ", "T")[:23] for text in shown]
    else:
        assert np.allclose([float(row[2]) for row in rows], times["time"], atol=5e-7)


def test_a_strip_saves_as_the_command_line_writes(tmp_path, media):
    strip = varnel.scan(str(media["clip"]), direction="columns")
    strip.save(str(tmp_path / "s.tif"))
    strip.save_times(str(tmp_path / "s.csv"))
    expected, rows = cli_strip(tmp_path, media["clip"], ["--direction", "columns"])
    assert np.array_equal(np.asarray(Image.open(tmp_path / "s.tif").convert("RGB")), expected)
    assert (tmp_path / "s.csv").read_text() == (tmp_path / "cli.csv").read_text()
    with pytest.raises(varnel.Error, match="Cannot write"):
        strip.save(str(tmp_path / "no such folder" / "s.png"))
    assert not (tmp_path / "no such folder").exists()


def test_several_slits_are_the_strips_of_each(media):
    first, second = varnel.slits(str(media["clip"]), [dict(direction="rows", position="center"),
                                                      dict(direction="columns", position=40, width=2)])
    assert np.array_equal(first.pixels, varnel.scan(str(media["clip"]), position="center").pixels)
    assert np.array_equal(second.pixels, varnel.scan(str(media["clip"]), direction="columns", position=40,
                                                     width=2).pixels)
    assert second.direction == "columns"


def test_probe_says_what_the_file_holds(media):
    found = varnel.probe(str(media["clip"]))
    assert (found.width, found.height, found.frames) == (96, 64, 60)
    assert found.fps == pytest.approx(25)


ERRORS = [
    (FileNotFoundError, dict(source="missing.avi"), "missing.avi"),
    (ValueError, dict(direction="diagonal"), "direction must be rows or columns, not 'diagonal'."),
    (ValueError, dict(band="median"), "band must be slice, average or mean-colour, not 'median'."),
    (ValueError, dict(width=0), "width must be a whole number from 1, not '0'."),
    # The limits are the command line's, from the engine's one table of fields.
    (ValueError, dict(width=1000000001), "width must be a whole number from 1, not '1000000001'."),
    (ValueError, dict(step=0), "step must be a whole number from 1, not '0'."),
    (ValueError, dict(angle=400), "angle must be degrees from -360 to 360, not '400'."),
    (ValueError, dict(snapshot="now.png", snapshot_length=0), "snapshot_length must be a whole number from 1, not '0'."),
    (ValueError, dict(position="middle"), "position must be a whole number from 0, center"),
    (ValueError, dict(start="4f", stop="2f"), "start 4f comes after stop 2f"),
    (ValueError, dict(memory_limit="lots"), "memory_limit must be a size"),
    (ValueError, dict(memory_limit=10), "memory_limit 10 is less than one band of"),
    (varnel.Error, dict(position=500), "outside"),
    (ValueError, dict(speed="auto", band="average"), "speed takes the band as a slice of the frame: not with band average."),
    (ValueError, dict(speed="auto", position="0:10"), "speed takes a slit that stays in place"),
    (FileNotFoundError, dict(speed="no-table.csv"), "no-table.csv"),
    (ValueError, dict(speed_log="motion.csv"), "speed_log goes with speed."),
    (ValueError, dict(zero="audio:3-2"), "zero audio:3-2: the search ends before it begins."),
    (ValueError, dict(zero="soon"), "zero must be audio, audio:FROM-TO or a time of the file"),
    (varnel.Error, dict(zero="audio"), "Cannot find the start signal in"),
    (ValueError, dict(snapshot="now.bmp"), "The snapshot 'now.bmp' must end in .png, .jpg"),
    (ValueError, dict(snapshot="now.png", snapshot_every="0.01"), "snapshot_every must be a length of time"),
    (ValueError, dict(snapshot_length=5), "snapshot_length goes with snapshot."),
]


@pytest.mark.parametrize("kind,keywords,words", ERRORS, ids=[str(case[1]) for case in ERRORS])
def test_errors_are_python_exceptions_with_varnels_words(media, kind, keywords, words):
    keywords = dict(keywords)
    source = keywords.pop("source", str(media["clip"]))
    with pytest.raises(kind) as raised:
        varnel.scan(source, **keywords)
    assert words in str(raised.value)


def test_a_file_that_is_no_video_is_varnels_error(tmp_path):
    junk = tmp_path / "junk.avi"
    junk.write_bytes(b"not a video" * 100)
    with pytest.raises(varnel.Error) as raised:
        varnel.scan(str(junk))
    assert isinstance(raised.value, RuntimeError)
    assert "junk.avi" in str(raised.value)


def test_two_threads_scan_side_by_side(media):
    alone = varnel.scan(str(media["long"]), position="center").pixels
    results = [None, None]

    def work(k):
        results[k] = varnel.scan(str(media["long"]), position="center").pixels

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(np.array_equal(result, alone) for result in results)


def test_ctrl_c_stops_a_scan_promptly(media):
    # The interrupt comes from a timer thread once the scan is under way (its first progress call
    # waits for it), as Ctrl-C comes to a notebook.
    fired = threading.Event()

    def interrupt():
        fired.set()
        _thread.interrupt_main()

    timer = threading.Timer(0.1, interrupt)

    def progress(done, total):
        if not timer.is_alive() and not fired.is_set():
            timer.start()
        fired.wait(5)

    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        varnel.scan(str(media["long"]), progress=progress)
    assert time.monotonic() - started < 5
    timer.join()
    # Nothing of it runs on, and a new scan works.
    assert len(varnel.scan(str(media["clip"]))) == 60


def test_progress_is_told_from_this_thread_at_most_ten_times_a_second(media):
    calls = []
    started = time.monotonic()
    varnel.scan(str(media["long"]), progress=lambda done, total: calls.append((done, total, threading.get_ident())))
    elapsed = time.monotonic() - started
    assert calls and all(ident == threading.get_ident() for _, _, ident in calls)
    assert len(calls) <= elapsed * 10 + 2
    assert calls[-1][:2] == (3000, 3000)


def test_help_reads_like_the_manual():
    assert "direction" in varnel.scan.__doc__ and "KeyboardInterrupt" in varnel.scan.__doc__
    assert varnel.Strip.pixels.__doc__ and varnel.Strip.save.__doc__


def test_the_readmes_example_runs(tmp_path, media, monkeypatch):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    start = readme.index("import varnel\nimport matplotlib.pyplot")
    example = readme[start:readme.index("```", start)]
    monkeypatch.chdir(tmp_path)
    os.symlink(media["clip"], tmp_path / "clip.mp4")
    exec(compile(example, "README.md", "exec"), {})
    assert (tmp_path / "strip-plot.png").stat().st_size > 0
    assert (tmp_path / "strip.png").stat().st_size > 0


def frames_of(path):
    """The frames of a video as ffmpeg gives them, RGB."""
    found = varnel.probe(str(path))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    return list(np.frombuffer(raw, np.uint8).reshape(-1, found.height, found.width, 3))


def test_frames_given_as_arrays_make_the_files_strip(media):
    frames = frames_of(media["clip"])
    for keywords in (dict(position="center", width=3), dict(direction="columns", band="average", width=5),
                     dict(position="0:63")):
        assert np.array_equal(varnel.scan(frames, **keywords).pixels, varnel.scan(str(media["clip"]), **keywords).pixels)
    # A generator has no length: frames are counted as they come; a range by frame numbers.
    made = varnel.scan((frame for frame in frames), start="5f", stop="40f", step=3)
    assert np.array_equal(made.pixels, varnel.scan(str(media["clip"]), start="5f", stop="40f", step=3).pixels)
    assert list(made.times["frame"]) == list(range(5, 41, 3))


def test_frames_carry_the_times_given(media):
    frames = frames_of(media["clip"])
    times = [0.5 * k for k in range(len(frames))]
    strip = varnel.scan(frames, times=times, start=10, stop=20)
    assert list(strip.times["time"]) == [t for t in times if 10 <= t < 20]
    with pytest.raises(ValueError, match="one time for each frame"):
        varnel.scan(frames, times=times[:-1])


def test_times_before_zero_are_times(tmp_path, media):
    frames = frames_of(media["clip"])[:6]
    times = [-1.5, -1.0, -0.5, 0.0, 0.5, 1.0]  # a race's frames, the start at 0
    strip = varnel.scan(frames, times=times)
    assert list(strip.times["time"]) == times
    assert [time_ for _, time_, _ in varnel.bands(frames, times=times)] == times
    strip.save_times(tmp_path / "race.csv")
    rows = [line.split(",") for line in (tmp_path / "race.csv").read_text().splitlines() if not line.startswith("#")]
    assert [float(row[2]) for row in rows[1:]] == times
    assert varnel.scan(frames, times=times, start=0, stop=0.75).times["frame"].tolist() == [3, 4]


def test_bad_frames_are_said(media):
    frames = frames_of(media["clip"])[:3]
    with pytest.raises(ValueError, match="frame 1 is not"):
        varnel.scan([frames[0], frames[1][:, :, 0], frames[2]])

    def failing():
        yield frames[0]
        raise ZeroDivisionError("the script's own")

    with pytest.raises(ZeroDivisionError, match="the script's own"):
        varnel.scan(failing())
    with pytest.raises(varnel.Error, match="number of frames"):
        varnel.scan((frame for frame in frames), position="0:10")


BAND_CASES = [dict(), dict(direction="columns", position="center", width=3, side="invert"),
              dict(band="mean-colour", width=2), dict(position="0:63", step=2)]


@pytest.mark.parametrize("source", ["clip", "stills"])
@pytest.mark.parametrize("keywords", BAND_CASES, ids=[str(case) for case in BAND_CASES])
def test_bands_joined_are_the_scan(media, keywords, source):
    if source == "stills" and "position" in keywords and keywords["position"] == "0:63":
        keywords = dict(keywords, position="0:31")  # within the stills' 32 rows
    strip = varnel.scan(str(media[source]), **keywords)
    given = list(varnel.bands(str(media[source]), **keywords))
    columns = keywords.get("direction") == "columns"
    bands = [band for _, _, band in given]
    if keywords.get("side") == "invert":
        bands.reverse()
    joined = np.concatenate(bands, axis=1 if columns else 0)
    assert np.array_equal(joined, strip.pixels)
    frames = [frame for frame, _, _ in given]
    expected = list(strip.times["frame"])
    assert frames == (expected[::-1] if keywords.get("side") == "invert" else expected)


def test_bands_of_frames_given_are_their_scan(media):
    frames = frames_of(media["clip"])
    times = [0.1 * k for k in range(len(frames))]
    for source, kept in ((frames, dict()), (np.stack(frames), dict()), ((f for f in frames), dict()),
                         (frames, dict(times=times))):
        given = list(varnel.bands(source, **kept))
        assert len(given) == len(frames)
        assert np.array_equal(np.concatenate([band for _, _, band in given]), varnel.scan(frames).pixels)
        if "times" in kept:
            assert [time_ for _, time_, _ in given] == pytest.approx(times)


def test_stills_times_count_from_the_first_frame(media):
    strip = varnel.scan(str(media["stills"]))
    assert strip.times["time"][0] == 0
    assert all(0 <= t < 1e6 for t in strip.times["time"])
    assert strip.times["clock"][0] > np.datetime64("2000-01-01")
    given = list(varnel.bands(str(media["stills"])))
    assert [time_ for _, time_, _ in given] == pytest.approx(list(strip.times["time"]))


def test_mistakes_are_said_in_words(tmp_path, media):
    frames = frames_of(media["clip"])[:5]
    with pytest.raises(TypeError, match=r"scan\(\) got an unexpected keyword argument 'postion' \(did you mean 'position'\?\)"):
        varnel.scan(str(media["clip"]), postion=3)
    with pytest.raises(TypeError, match="unexpected keyword argument 'widht'"):
        list(varnel.bands(str(media["clip"]), widht=3))
    for times in (np.arange(0, 5).astype("datetime64[s]"), ["0", "1", "2", "3", "4"]):
        with pytest.raises(TypeError, match="times must be seconds as numbers"):
            varnel.scan(frames, times=times)
    made = varnel.scan(frames, times=(0.5 * k for k in range(5)))
    assert list(made.times["time"]) == [0, 0.5, 1, 1.5, 2]
    with pytest.raises(ValueError, match="seconds need times="):
        varnel.scan(frames, start=0.5)
    with pytest.raises(ValueError, match="moving by seconds needs times="):
        varnel.scan(frames, position="0@0s,10@1s")
    strip = varnel.scan(str(media["clip"]))
    strip.save(tmp_path / "strip.png")
    strip.save_times(tmp_path / "strip.csv")
    assert (tmp_path / "strip.png").exists() and (tmp_path / "strip.csv").exists()


def test_unreadable_images_are_skipped_and_said(tmp_path, media):
    folder = tmp_path / "some broken"
    folder.mkdir()
    for k, name in enumerate(sorted(os.listdir(media["stills"]))[:3]):
        (folder / name).write_bytes((media["stills"] / name).read_bytes())
    (folder / "img0.png").write_bytes(b"not a picture")
    with pytest.warns(UserWarning, match="1 unreadable image was skipped: img0.png"):
        strip = varnel.scan(str(folder))
    assert strip.skipped == ["img0.png"] and len(strip) == 3


def test_one_iterator_shared_by_threads_never_hangs(media):
    stream = varnel.bands(str(media["long"]))
    outcomes = []

    def take():
        try:
            for _ in stream:
                pass
            outcomes.append("ended")
        except ValueError as error:
            outcomes.append(str(error))

    threads = [threading.Thread(target=take) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert not any(thread.is_alive() for thread in threads)
    assert "ended" in outcomes and set(outcomes) <= {"ended", "generator already executing"}


def test_bands_stop_when_let_go_of(media):
    stream = varnel.bands(str(media["long"]))
    frame, time_, band = next(stream)
    assert frame == 0 and time_ == 0 and band.shape == (1, 320, 3)
    del stream  # the decoder stops and is joined; nothing runs on
    assert len(varnel.scan(str(media["clip"]))) == 60
    with pytest.raises(varnel.Error):
        list(varnel.bands(str(media["clip"]), position=500))


def test_pixels_are_the_strips_own_memory_without_a_copy(media):
    strip = varnel.scan(str(media["clip"]), direction="columns", width=2)
    pixels = strip.pixels
    assert np.shares_memory(pixels, strip.pixels)  # a view of the strip, not a copy each time
    assert not pixels.flags.writeable
    with pytest.raises(ValueError):
        pixels[0, 0, 0] = 1
    # Past the memory limit the strip lies partly in its scratch file: read out, the same pixels.
    spilled = varnel.scan(str(media["clip"]), direction="columns", width=2, memory_limit="4K")
    assert np.array_equal(spilled.pixels, pixels)
    assert np.shares_memory(spilled.pixels, spilled.pixels)  # put in one piece once, then viewed
    # A long strip, made in many pieces, is a view whatever its length.
    long_strip = varnel.scan(str(media["long"]))
    first = long_strip.pixels
    assert first.shape == (3000, 320, 3) and np.shares_memory(first, long_strip.pixels)
    saved = media["folder"] / "long.png"
    long_strip.save(str(saved))
    assert np.array_equal(np.asarray(Image.open(saved).convert("RGB")), first)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file: no PermissionError to be had")
def test_a_file_that_cannot_be_read_is_a_permission_error(tmp_path, media):
    locked = tmp_path / "locked.avi"
    locked.write_bytes(media["clip"].read_bytes())
    locked.chmod(0)
    with pytest.raises(PermissionError):
        varnel.scan(str(locked))


def _rebuilt(strip):
    """A strip as a worker process hands it back: pickled, then unpickled."""
    return pickle.loads(pickle.dumps(strip))


def test_a_strip_is_an_array_and_pickles_whole(tmp_path, media):
    frames = frames_of(media["clip"])[:6]
    strips = [
        varnel.scan(str(media["clip"]), direction="columns", width=3),
        varnel.scan(frames, times=[-1.5, -1.0, -0.5, 0.0, 0.5, 1.0]),  # a zero before the first band
        varnel.scan(str(media["stills"]), order="time"),
    ]
    for strip in strips:
        assert np.array_equal(np.asarray(strip), strip.pixels)
        assert np.asarray(strip, dtype=np.float32).dtype == np.float32
        again = _rebuilt(strip)
        assert type(again) is varnel.Strip
        assert np.array_equal(again.pixels, strip.pixels) and not again.pixels.flags.writeable
        assert again.times.dtype == strip.times.dtype
        assert all(np.array_equal(again.times[name], strip.times[name], equal_nan=name == "time")
                   for name in strip.times.dtype.names)
        assert (len(again), again.direction, again.source, again.skipped) == \
            (len(strip), strip.direction, strip.source, strip.skipped)
        strip.save_times(tmp_path / "before.csv")
        again.save_times(tmp_path / "after.csv")
        assert (tmp_path / "after.csv").read_text() == (tmp_path / "before.csv").read_text()
    with pytest.raises(ValueError, match="not the state of a varnel.Strip"):
        varnel.Strip.__new__(varnel.Strip).__setstate__((1, np.zeros((2, 2, 3), np.uint8), [0], [0.0], [0], [0.0], [1],
                                                         None, 0, "rows", "x", []))


def _scan_in_a_worker(path):
    return varnel.scan(path, position="center")


def test_a_worker_process_returns_a_strip(media):
    with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as pool:
        made = pool.submit(_scan_in_a_worker, str(media["clip"])).result(timeout=120)
    assert np.array_equal(made.pixels, varnel.scan(str(media["clip"]), position="center").pixels)


def test_bands_close_and_tell_their_progress(media):
    calls = []
    with varnel.bands(str(media["long"]), progress=lambda done, total: calls.append((done, total))) as stream:
        frame, _, _ = next(stream)
        assert frame == 0
    with pytest.raises(StopIteration):
        next(stream)
    stream.close()  # closing again is nothing
    stream = varnel.bands(str(media["clip"]), progress=lambda done, total: calls.append((done, total)))
    calls.clear()
    assert len(list(stream)) == 60
    assert calls and calls[-1] == (60, 60)
    assert [done for done, _ in calls] == sorted(done for done, _ in calls)


def test_signatures_and_stubs_are_the_engines(tmp_path):
    for function in (varnel.scan, varnel.slits, varnel.bands):
        parameters = inspect.signature(function).parameters
        assert [name for name in parameters][-1] == "progress"
        assert parameters["step"].default == 1 and parameters["step"].kind == inspect.Parameter.KEYWORD_ONLY
    assert "direction" not in inspect.signature(varnel.slits).parameters
    package = os.path.dirname(varnel.__file__)
    assert os.path.exists(os.path.join(package, "py.typed"))
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(package), MYPYPATH="")
    mypy = [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull]
    # The stubs agree with the module as it runs: every name, and every signature Python can see.
    allowlist = os.path.join(os.path.dirname(__file__), "stubtest-allowlist.txt")
    stubtest = subprocess.run([sys.executable, "-m", "mypy.stubtest", "varnel", "--allowlist", allowlist],
                              capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert stubtest.returncode == 0, stubtest.stdout + stubtest.stderr
    good = tmp_path / "good.py"
    good.write_text(
        "import numpy as np\nimport numpy.typing as npt\nimport varnel\n\n"
        "strip: varnel.Strip = varnel.scan('clip.mp4', direction='columns', width=3, start='5f', stop=12.5)\n"
        "pixels: npt.NDArray[np.uint8] = strip.pixels\n"
        "for frame, seconds, band in varnel.bands('clip.mp4', progress=lambda done, total: None):\n"
        "    print(frame + 1, seconds * 2.0, band.shape)\n"
        "first, second = varnel.slits('clip.mp4', [{'direction': 'rows', 'position': 'center'}])\n")
    checked = subprocess.run(mypy + ["--strict", str(good)], capture_output=True, text=True, env=environment,
                             cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    bad = tmp_path / "bad.py"
    bad.write_text("import varnel\nvarnel.scan('clip.mp4', direction='diagonal', widht=3)\n")
    refused = subprocess.run(mypy + ["--strict", str(bad)], capture_output=True, text=True, env=environment,
                             cwd=tmp_path)
    assert refused.returncode == 1 and "direction" in refused.stdout and "widht" in refused.stdout, refused.stdout


def test_every_public_name_says_what_it_is():
    assert "import varnel\n" in varnel.__doc__ and ".save(" in varnel.__doc__
    for name in varnel.__all__:
        if name != "__version__":
            assert getattr(varnel, name).__doc__, name
    for name in ("pixels", "times", "direction", "source", "zero", "skipped", "save", "save_times"):
        assert getattr(varnel.Strip, name).__doc__, name
    assert "seconds" in varnel.Strip.times.__doc__ and "Pixels" in varnel.Probe.width.__doc__
    assert "seconds" in varnel.bands.__doc__ and "pixels" in varnel.slits.__doc__ and "frames" in varnel.video.__doc__


def test_jpeg_strips_keep_their_colour_at_full_resolution(tmp_path, media):
    # Each line of a strip is another frame: 4:2:0 would average the colour of two frames.
    from PIL import JpegImagePlugin
    strip = varnel.scan(str(media["clip"]), direction="columns")
    strip.save(tmp_path / "strip.jpg")
    with Image.open(tmp_path / "strip.jpg") as written:
        assert JpegImagePlugin.get_sampling(written) == 0  # 4:4:4
        error = np.abs(np.asarray(written.convert("RGB"), np.int16) - strip.pixels.astype(np.int16))
    assert error.mean() < 2


def test_a_speed_log_and_a_zero_are_the_command_lines(tmp_path, media):
    log = tmp_path / "motion.csv"
    strip = varnel.scan(str(media["pan"]), speed="auto", speed_log=str(log), position=32)
    cli_strip(tmp_path, media["pan"], ["--speed", "auto", "--position", "32", "--speed-log", str(tmp_path / "cli-motion.csv")])
    assert log.read_text() == (tmp_path / "cli-motion.csv").read_text()
    assert strip.zero is None
    raced = varnel.scan(str(media["race"]), zero="audio")
    assert raced.zero == pytest.approx(1.2, abs=0.0005)
    assert raced.times["time"][0] == pytest.approx(-1.2, abs=0.0005)
    assert pickle.loads(pickle.dumps(raced)).zero == raced.zero
    with pytest.warns(UserWarning, match="lies past the end of the file"):
        assert varnel.scan(str(media["clip"]), zero=99).zero == 99


def test_a_snapshot_is_the_strip_as_it_grows(tmp_path, media):
    snapshot = tmp_path / "now.png"
    strip = varnel.scan(str(media["clip"]), snapshot=str(snapshot), snapshot_every="0.1s")
    assert np.array_equal(np.asarray(Image.open(snapshot).convert("RGB")), strip.pixels)
    latest = tmp_path / "latest.png"
    varnel.scan(str(media["clip"]), snapshot=str(latest), snapshot_length=10)
    assert np.array_equal(np.asarray(Image.open(latest).convert("RGB")), strip.pixels[-10:])
    with pytest.warns(UserWarning, match="snapshot"):
        varnel.scan(str(media["clip"]), snapshot=str(tmp_path / "no such folder" / "now.png"))
    # Several slits' snapshot is the first strip's, as the command line's is.
    first, _ = varnel.slits(str(media["clip"]), [dict(position="center"), dict(direction="columns")],
                            snapshot=str(tmp_path / "first.png"))
    assert np.array_equal(np.asarray(Image.open(tmp_path / "first.png").convert("RGB")), first.pixels)


# What each function makes takes only the keywords that go with it.
@pytest.mark.parametrize("function,keyword", [("bands", "speed"), ("bands", "zero"), ("bands", "snapshot"),
                                              ("slits", "speed"), ("video", "zero"), ("video", "snapshot")])
def test_keywords_that_do_not_go_with_the_output_are_refused(tmp_path, media, function, keyword):
    arguments = {"bands": [str(media["clip"])], "slits": [str(media["clip"]), [dict(position=0)]],
                 "video": [str(media["clip"]), str(tmp_path / "v.mkv")]}[function]
    with pytest.raises(TypeError, match=f"unexpected keyword argument '{keyword}'"):
        getattr(varnel, function)(*arguments, **{keyword: "1"})


def _decoded(path, stream):
    """Each frame's (or the sound's) checksum as the ffmpeg command line decodes them."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:" + stream, "-f", "framemd5", "-"],
                          check=True, capture_output=True, text=True).stdout


VIDEO_CASES = [
    # (name, the keywords, the same as varnel-cli's options)
    ("scan", dict(), []),
    ("displace", dict(mode="displace", delay="rows:0.25", tail="cut"),
     ["--video-mode", "displace", "--delay", "rows:0.25", "--video-tail", "cut"]),
    ("map", dict(mode="map", max_delay=6), ["--video-mode", "map", "--max-delay", "6"]),
    ("columns, a range", dict(direction="columns", position="center", start="10f", stop="40f"),
     ["--direction", "columns", "--position", "center", "--from", "10f", "--to", "40f"]),
]


@pytest.mark.parametrize("name,keywords,arguments", VIDEO_CASES, ids=[case[0] for case in VIDEO_CASES])
def test_video_is_the_command_lines(tmp_path, media, name, keywords, arguments):
    keywords = dict(keywords)
    if keywords.get("mode") == "map":
        grey = tmp_path / "map.png"
        Image.fromarray(np.tile(np.arange(0, 256, 4, dtype=np.uint8), (64, 1))[:, :96 // 2].repeat(2, axis=1)).save(grey)
        keywords["time_map"] = str(grey)
        arguments = arguments + ["--time-map", str(grey)]
    made = tmp_path / "py.mkv"
    found = varnel.video(media["race"], made, codec="ffv1", **keywords)
    expected = tmp_path / "cli.mkv"
    subprocess.run([CLI, "-q", "--overwrite", "--video", str(expected), "--codec", "ffv1", *arguments,
                    str(media["race"])], check=True)
    assert _decoded(made, "v") == _decoded(expected, "v")
    assert _decoded(made, "a") == _decoded(expected, "a")  # the sound copied, as the command line copies it
    assert found.frames == varnel.probe(str(expected)).frames > 0
    assert (found.width, found.height) == (varnel.probe(str(expected)).width, varnel.probe(str(expected)).height)


VIDEO_ERRORS = [
    (ValueError, dict(mode="map"), "mode map needs time_map."),
    (ValueError, dict(delay="rows:1"), "delay does not go with mode scan."),
    (ValueError, dict(mode="sideways"), "mode must be scan, displace or map, not 'sideways'."),
    (ValueError, dict(codec="ffv1", crf=20, output="v.mkv"), "crf is for H.264 and VP9; FFV1 keeps every pixel."),
    (ValueError, dict(output="v.avi"), "v.avi' must end in .mp4, .mkv, .mov or .webm, which name its container."),
    (ValueError, dict(source="stills"), "video() is made from video files, not from images"),
    (FileNotFoundError, dict(source="missing.avi"), "missing.avi"),
]


@pytest.mark.parametrize("kind,keywords,words", VIDEO_ERRORS, ids=[str(case[1]) for case in VIDEO_ERRORS])
def test_video_mistakes_are_said_in_words(tmp_path, media, kind, keywords, words):
    keywords = dict(keywords)
    source = keywords.pop("source", "clip")
    source = str(media[source]) if source in media else source
    output = str(tmp_path / keywords.pop("output", "v.mp4"))
    with pytest.raises(kind) as raised:
        varnel.video(source, output, **keywords)
    assert words in str(raised.value)
    assert not os.path.exists(output)


def test_video_without_room_for_the_sound_says_so(tmp_path, media):
    with pytest.warns(UserWarning, match="sound"):
        varnel.video(str(media["race"]), str(tmp_path / "v.webm"), codec="vp9", audio="copy", stop="5f")


def test_images_are_counted_not_timed(media):
    strip = varnel.scan(str(media["stills"]), start="3f", stop="9f", step=2)
    assert list(strip.times["frame"]) == [3, 5, 7, 9]
    with pytest.raises(ValueError, match="start and stop in seconds are for videos"):
        varnel.scan(str(media["stills"]), start=1.5)
