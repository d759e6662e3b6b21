"""Capture through Python: each mode, the timeout, Ctrl-C, the queue's drop
policy, a failing copy, saved files, two readers at once, and the
interpreter's state for the streaming threads."""

from __future__ import annotations

import ctypes
import faulthandler
import os
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

import ftreader
from conftest import ERASED, reader_memory


@pytest.mark.parametrize("mode, shape", [("finished", (360, 300)), ("corrected", (360, 300)), ("raw", (400, 300))])
def test_capture_in_each_mode_gives_an_ndarray_and_stops(simulator, mode, shape):
    simulator()
    with ftreader.open(0) as reader:
        image = reader.capture(timeout=10, mode=mode)
        assert isinstance(image, numpy.ndarray) and isinstance(image, ftreader.Image)
        assert image.shape == shape and image.dtype == numpy.uint8
        assert (image.dpi, image.mode) == (500, mode) and image.sequence >= 1
        assert image[10:20, 10:20].dpi == 500  # views keep the resolution
        assert not reader.capturing
        image[0, 0] = 7  # the image is the host's own copy


def test_capture_times_out_in_words_with_capture_stopped(simulator):
    simulator(ERASED)  # no block: no finished image ever comes
    with ftreader.open(0) as reader:
        start = time.monotonic()
        with pytest.raises(ftreader.CaptureTimeout) as caught:
            reader.capture(timeout=0.2)
        assert time.monotonic() - start >= 0.2
        assert isinstance(caught.value, TimeoutError)
        assert str(caught.value) == "no finished image arrived within 0.2 s (no finger was detected)"
        assert not reader.capturing
        assert reader.capture(timeout=10, mode="raw").shape == (480, 640)  # erased block: the whole frame


@pytest.fixture
def watchdog():
    """Ends the run with the threads' stacks when a test hangs."""
    faulthandler.dump_traceback_later(30, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.mark.parametrize("how", ["capture", "images"])
def test_ctrl_c_while_waiting_stops_capture_promptly(simulator, watchdog, how):
    simulator(ERASED)
    with ftreader.open(0) as reader:
        timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
        start = time.monotonic()
        timer.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                if how == "capture":
                    reader.capture(timeout=60)
                else:
                    for _ in reader.images(timeout=60):
                        pass
        finally:
            timer.cancel()
        assert time.monotonic() - start < 5
        assert not reader.capturing
        assert reader.capture(timeout=10, mode="raw") is not None


def test_full_queue_drops_the_oldest_images_and_counts_them(simulator):
    simulator()
    with ftreader.open(0) as reader:
        stream = reader.images(mode="raw", queue_size=2, timeout=10)
        deadline = time.monotonic() + 10
        while stream.stats.received < 12:
            assert time.monotonic() < deadline, "the reader delivered too few images"
            time.sleep(0.005)
        seen = stream.stats.received
        oldest = next(stream)
        assert oldest.sequence + 1 >= seen  # only the newest two were kept
        assert stream.dropped >= seen - 2
        assert next(stream).sequence > oldest.sequence
        stream.close()
        assert not reader.capturing
        assert list(stream) == []


def test_an_image_still_being_copied_is_neither_counted_nor_queued(simulator, monkeypatch, watchdog):
    # The copy of the third image lets go of the interpreter lock, as a thread
    # switch in the middle of the callback would.
    simulator()
    copying, finish = threading.Event(), threading.Event()
    plain = ftreader.image.copy_image

    def held_copy(*args):
        image = plain(*args)
        if image.sequence == 3:
            copying.set()
            finish.wait(20)
        return image

    monkeypatch.setattr(ftreader.image, "copy_image", held_copy)
    with ftreader.open(0) as reader:
        stream = reader.images(mode="raw", queue_size=2, timeout=10)
        try:
            assert copying.wait(10), "the third image never came"
            assert stream.stats == (2, 0, 0)
            assert [next(stream).sequence, next(stream).sequence] == [1, 2]
        finally:
            finish.set()
        assert next(stream).sequence >= 3  # later images may have pushed it out meanwhile
        stream.close()


_current_state = ctypes.PYFUNCTYPE(ctypes.c_void_p)(("PyThreadState_Get", ctypes.pythonapi))


def _thread_states() -> int:
    head = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)(("PyInterpreterState_ThreadHead", ctypes.pythonapi))
    after = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)(("PyThreadState_Next", ctypes.pythonapi))
    interpreter = ctypes.PYFUNCTYPE(ctypes.c_void_p)(("PyInterpreterState_Get", ctypes.pythonapi))
    count, state = 0, head(interpreter())
    while state:
        count, state = count + 1, after(state)
    return count


@pytest.mark.parametrize("fps", [0, 30])
def test_streaming_threads_keep_one_interpreter_state_and_leave_none_behind(simulator, monkeypatch, fps):
    simulator(fps=fps)
    states = set()
    plain = ftreader.image.copy_image

    def noting_state(*args):
        states.add(_current_state())
        return plain(*args)

    before = _thread_states()
    with ftreader.open(0) as reader:
        for _ in range(10):
            reader.capture(timeout=10, mode="raw")
        monkeypatch.setattr(ftreader.image, "copy_image", noting_state)
        images = list(reader.images(mode="raw", count=8, timeout=10))
        monkeypatch.undo()
        assert len(images) == 8 and not reader.capturing
        if ftreader._threadstate.AVAILABLE:
            assert len(states) == 1  # the stream's thread kept its state from image to image
        assert _thread_states() == before


def test_the_interpreter_exits_cleanly_while_a_stream_runs(simulator):
    simulator()
    script = (
        "import ftreader\n"
        "reader = ftreader.open(0)\n"
        "stream = reader.images(mode='raw', timeout=10)\n"
        "assert next(stream) is not None\n"
        "print('leaving')\n"
    )
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(ftreader.__file__)))
    env = dict(os.environ, PYTHONPATH=package_root)
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
        assert (done.returncode, done.stdout, done.stderr) == (0, "leaving\n", "")


def test_images_ends_after_count_with_capture_stopped(simulator):
    simulator()
    with ftreader.open(0) as reader:
        images = list(reader.images(mode="raw", count=30, timeout=10))
        assert len(images) == 30
        assert [image.sequence for image in images] == sorted(image.sequence for image in images)
        assert not reader.capturing


def test_a_failing_copy_reaches_the_host_not_the_process(simulator, monkeypatch):
    simulator()

    def broken(*args):
        raise MemoryError("no room for the image")

    with ftreader.open(0) as reader:
        monkeypatch.setattr(ftreader.image, "copy_image", broken)
        with pytest.raises(ftreader.FtreaderError, match="could not be copied.*no room for the image"):
            reader.capture(timeout=10, mode="raw")
        assert not reader.capturing
        monkeypatch.undo()
        assert reader.capture(timeout=10, mode="raw").shape == (400, 300)


def test_saved_png_holds_the_pixels_and_500_dpi(simulator, tmp_path):
    from PIL import Image

    simulator()
    with ftreader.open(0) as reader:
        image = reader.capture(timeout=10)
    image.save(tmp_path / "finger.png")
    with Image.open(tmp_path / "finger.png") as saved:
        assert saved.mode == "L" and round(saved.info["dpi"][0]) == 500
        assert numpy.array_equal(numpy.asarray(saved), image)
    image.save(tmp_path / "finger.pgm")
    assert (tmp_path / "finger.pgm").read_bytes() == b"P5\n300 360\n255\n" + image.tobytes()


def test_two_readers_stream_at_once(simulator):
    simulator(reader_memory(), reader_memory())
    assert [(entry.index, entry.name) for entry in ftreader.readers()] == [(0, "Reader 0"), (1, "Reader 1")]
    with ftreader.open(0) as first, ftreader.open(1) as second:
        a = first.images(mode="raw", timeout=10)
        b = second.images(mode="corrected", timeout=10)
        for _ in range(5):
            assert next(a).shape == (400, 300)
            assert next(b).shape == (360, 300)
        a.close()
        b.close()
