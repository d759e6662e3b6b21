"""Capture: the library's frame callback, the bounded queue it fills, and
streams of images taken from that queue on the host's thread."""

from __future__ import annotations

import _thread
import collections
import time
from typing import TYPE_CHECKING, Any, Deque, Iterator, NamedTuple, Optional

from . import _threadstate
from . import image as _image
from ._library import FRAME_CALLBACK
from .errors import CaptureTimeout, FtreaderError

if TYPE_CHECKING:
    from .reader import Reader

# Larger than anything the library delivers (a corrected image is at most
# 4095 x 65535 by its block words; a sane block stays near 300 x 360).
MAX_IMAGE_PIXELS = 64 << 20
# The longest wait between looks at Ctrl-C: a lock wait is not interrupted by
# it on every platform.
_WAIT_SLICE = 0.05
# Until this long after the latest image came, a waiting host looks again
# every _POLL_STEP rather than being woken by the streaming thread: waking a
# sleeping thread costs the streaming thread more than copying the image, in
# the time it has for the next frame. It wakes such a host only when the
# queue has room for one more image, well before one would be dropped.
_POLL_WINDOW = 0.001
_POLL_STEP = 0.00005

_perf_counter = time.perf_counter
_monotonic = time.monotonic


class CaptureStats(NamedTuple):
    received: int  # images the library delivered since capture started
    dropped: int  # oldest images pushed out of the full queue
    unusable: int  # images of no size, too large, or that could not be copied


class Session:
    """What the streaming thread hands over. One per reader, for its lifetime:
    the library keeps calling the same callback object.

    The streaming thread copies an image without touching anything the host
    reads, then queues it (dropping the oldest when full) and counts it under
    one lock, which the host takes only to pop an image or read the counts:
    the host never sees an image counted and not queued, nor the queue over
    its size, even when the interpreter switches threads in the middle of the
    callback. A second lock is the wake-up signal for a host that waits."""

    def __init__(self) -> None:
        self._queue: Deque[Any] = collections.deque()
        self._lock = _thread.allocate_lock()  # the queue and the counts change together
        self._signal = _thread.allocate_lock()  # held: nothing new since the host last looked
        self._signal.acquire()
        self._capacity = 1
        self.mode = "finished"
        self.accepting = False
        self._arrived = 0  # the streaming thread's own: sequence number of its latest image
        self._latest_arrival = 0.0  # written by the streaming thread, read by a waiting host
        self._host_sleeps = False  # the host waits for a wake-up, not to look again soon
        self._received = 0
        self._dropped = 0
        self._unusable = 0
        self._failure: Optional[BaseException] = None
        # Kept here so that it lives as long as the library may call it.
        self.callback = FRAME_CALLBACK(self._on_frame)

    def reset(self, mode: str, capacity: int) -> None:
        """Only while capture is stopped: nothing else touches the session then."""
        self._queue.clear()
        self._capacity = max(1, capacity)
        self.mode = mode
        self._arrived = self._received = self._dropped = self._unusable = 0
        self._latest_arrival = 0.0
        self._failure = None
        self.accepting = True

    def close(self) -> None:
        self.accepting = False
        with self._lock:
            self._queue.clear()
        self._wake()

    def stats(self) -> CaptureStats:
        with self._lock:
            return CaptureStats(self._received, self._dropped, self._unusable)

    def _wake(self) -> None:
        signal = self._signal
        if signal.locked():
            try:
                signal.release()
            except RuntimeError:  # released meanwhile: the host has news waiting
                pass

    def _on_frame(self, _context: Any, width: int, height: int, resolution: int, pointer: Optional[int]) -> int:
        # On the library's streaming thread: copy the image and return at once.
        # Nothing may escape (ctypes would print and swallow it): a failure is
        # handed to the host's thread instead.
        try:
            if not self.accepting:
                return 0
            arrival = _perf_counter()
            _threadstate.keep()
            self._arrived = sequence = self._arrived + 1
            image = None
            urgent = True
            if pointer and width > 0 and height > 0 and width * height <= MAX_IMAGE_PIXELS:
                image = _image.copy_image(pointer, width, height, resolution, self.mode, sequence, arrival)
            with self._lock:
                self._received += 1
                if image is None:
                    self._unusable += 1
                else:
                    queue = self._queue
                    capacity = self._capacity
                    if len(queue) >= capacity:
                        queue.popleft()
                        self._dropped += 1
                    queue.append(image)
                    urgent = len(queue) >= capacity - 1
            self._latest_arrival = arrival
            if urgent or self._host_sleeps:
                self._wake()
        except BaseException as error:  # noqa: B036 - nothing may reach ctypes
            try:
                with self._lock:
                    self._received += 1
                    self._unusable += 1
                if self._failure is None:
                    self._failure = error
                self._wake()
            except BaseException:  # noqa: B036
                pass
        return 0

    def take(self, timeout: Optional[float]) -> Optional[Any]:
        """The oldest queued image; None when the timeout passed or capture stopped."""
        deadline = None if timeout is None else _monotonic() + timeout
        queue = self._queue
        lock = self._lock
        while True:
            if self._failure is not None:
                failure, self._failure = self._failure, None
                raise FtreaderError(f"an image could not be copied from the reader: {failure!r}") from failure
            if queue:
                with lock:
                    image = queue.popleft() if queue else None
                if image is not None:
                    return image
            if not self.accepting:
                return None
            if deadline is None:
                wait = _WAIT_SLICE
            else:
                wait = deadline - _monotonic()
                if wait <= 0:
                    return None
                wait = min(wait, _WAIT_SLICE)
            if _perf_counter() - self._latest_arrival < _POLL_WINDOW:
                self._signal.acquire(timeout=min(wait, _POLL_STEP))
                continue
            # Marked before the last look: an image queued after it wakes the host.
            self._host_sleeps = True
            try:
                if not queue and self.accepting:
                    self._signal.acquire(timeout=wait)
            finally:
                self._host_sleeps = False


def timeout_error(mode: str, timeout: Optional[float], waiting_for: str = "") -> CaptureTimeout:
    why = " (no finger was detected)" if mode == "finished" else ""
    where = f" waiting for {waiting_for}" if waiting_for else ""
    return CaptureTimeout(f"no {mode} image arrived within {timeout:g} s{where}{why}")


class ImageStream:
    """Images of one capture run. Iterating waits up to ``timeout`` seconds for
    each image (CaptureTimeout after that) and ends after ``count`` images, or
    when capture stops. When the host is slower than the reader the oldest
    queued image is dropped and counted in ``stats``. Capture stops when the
    stream ends, is closed or garbage-collected, and on Ctrl-C."""

    def __init__(self, reader: "Reader", generation: int, count: Optional[int], timeout: Optional[float]) -> None:
        self._reader = reader
        self._generation = generation
        self._count = count
        self._timeout = timeout
        self._taken = 0

    def __iter__(self) -> Iterator[Any]:
        return self

    def __next__(self) -> Any:
        if self._count is not None and self._taken >= self._count:
            self.close()
            raise StopIteration
        if not self.running:
            raise StopIteration
        try:
            image = self._reader._session.take(self._timeout)
        except BaseException:
            self.close()
            raise
        if image is None:
            if not self.running:
                raise StopIteration
            self.close()
            raise timeout_error(self._reader._session.mode, self._timeout,
                                f"image {self._taken + 1}" + ("" if self._count is None else f" of {self._count}"))
        self._taken += 1
        if self._count is not None and self._taken >= self._count:
            self.close()  # no more frames are needed
        return image

    @property
    def running(self) -> bool:
        reader = self._reader
        return reader._handle is not None and reader._running and reader._generation == self._generation

    @property
    def stats(self) -> CaptureStats:
        return self._reader._session.stats()

    @property
    def dropped(self) -> int:
        return self.stats.dropped

    def close(self) -> None:
        """Stops capture (DeviceError when the library cannot stop it)."""
        if self.running:
            self._reader.stop()

    def __enter__(self) -> "ImageStream":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass
