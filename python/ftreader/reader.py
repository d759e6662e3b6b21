"""An opened reader: capture, information, the reader's memory and passwords."""

from __future__ import annotations

import atexit
import ctypes
import dataclasses
import weakref
from typing import Any, List, Optional, Union

from . import _codes as codes
from ._library import library
from .capture import CaptureStats, ImageStream, Session, timeout_error
from .errors import (BusyError, DeviceError, InvalidBlockError, InvalidValueError, NoReaderError,
                     PasswordLockedError, PasswordRefusedError, ReaderClosedError)
from .infoblock import BLOCK_BYTES, InfoBlock, Window

Bytes = Union[bytes, bytearray, memoryview]
Password = Union[str, bytes]

# Each general-area request moves at most this many bytes.
_CHUNK = 1024
# Sessions of readers that the library could not close: it may still call them.
_KEEP_ALIVE: List[Session] = []
# Readers still open, closed at exit: the library must not call back into an
# interpreter that is shutting down.
_OPEN: "weakref.WeakSet[Reader]" = weakref.WeakSet()


@atexit.register
def _close_all() -> None:
    for reader in list(_OPEN):
        try:
            reader.close()
        except Exception:
            pass


@dataclasses.dataclass(frozen=True)
class ReaderEntry:
    """An attached reader as readers() lists it."""

    index: int
    name: str


def _not_open(call: str, result: int) -> None:
    if result == -2:
        raise ReaderClosedError("the library does not know the reader handle (null or already closed)", call, result)


def _password_bytes(password: Password, what: str) -> bytes:
    raw = password.encode("utf-8") if isinstance(password, str) else bytes(password)
    if b"\0" in raw:
        raise InvalidValueError(f"the {what} holds a NUL character")
    return raw


class _Secret:
    """A NUL-terminated copy of a password for one call, wiped afterwards."""

    def __init__(self, raw: bytes) -> None:
        self.buffer = ctypes.create_string_buffer(raw, len(raw) + 1)

    def __enter__(self) -> "ctypes.Array[ctypes.c_char]":
        return self.buffer

    def __exit__(self, *exc_info: Any) -> None:
        ctypes.memset(self.buffer, 0, len(self.buffer))


class Reader:
    """One opened reader; use it from one thread at a time. ``with`` closes it
    (stopping capture first), as does garbage collection."""

    def __init__(self, index: int) -> None:
        if not isinstance(index, int) or not 0 <= index <= codes.MAX_READER_INDEX:
            raise InvalidValueError(f"the reader index must be 0 to 6, not {index!r}")
        self._lib = library()
        self._handle: Optional[int] = None
        self._session = Session()
        self._running = False
        self._generation = 0
        self._wrong_old_passwords = 0
        self.index = index
        handle = self._lib.FT_OpenReader(index)
        if not handle:
            raise NoReaderError(f"cannot open reader {index}: no reader is attached at that index, "
                                "or it could not be opened")
        self._handle = handle
        _OPEN.add(self)

    # ---- lifetime

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        return f"<ftreader.Reader {self.index} {'open' if self._handle else 'closed'}>"

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Stops capture and closes the reader; DeviceError when the library
        cannot stop capture (the reader then stays open)."""
        if self._handle is None:
            return
        self._session.close()
        if self._running:
            self._lib.FT_StopCapture(self._handle)
            self._running = False
        result = self._lib.FT_CloseReader(self._handle)
        if result == 0 or result == -2:
            self._handle = None
            return
        _KEEP_ALIVE.append(self._session)
        raise DeviceError("capture could not be stopped, so the reader stays open", "FT_CloseReader", result)

    def _h(self) -> int:
        if self._handle is None:
            raise ReaderClosedError(f"reader {self.index} is closed")
        return self._handle

    # ---- capture

    @property
    def capturing(self) -> bool:
        return self._running

    def _start(self, mode: str, capacity: int) -> None:
        if mode not in codes.MODE_CODES:
            raise InvalidValueError(f"the mode must be finished, corrected or raw, not {mode!r}")
        handle = self._h()
        # Code 991 stops the graph and selects the mode.
        _not_open("FT_CtrlReader 991", self._lib.FT_CtrlReader(handle, codes.CTRL_SET_MODE,
                                                               ctypes.c_void_p(codes.MODE_CODES[mode])))
        self._session.reset(mode, capacity)
        result = self._lib.FT_BeginCapture(handle, None, self._session.callback)
        if result != 1:
            self._session.close()
            _not_open("FT_BeginCapture", result)
            if result == -1:
                raise PasswordRefusedError("the reader refused the password", "FT_BeginCapture", result)
            raise DeviceError("capture did not start", "FT_BeginCapture", result)
        self._running = True
        self._generation += 1

    def stop(self) -> None:
        """Stops whatever capture runs."""
        handle = self._h()
        if not self._running:
            return
        self._session.close()
        # Marked stopped first: a Ctrl-C that lands right after the call must
        # not leave a stopped reader marked as capturing. The other way round
        # heals itself: the next start and the close stop the graph anyway.
        self._running = False
        result = self._lib.FT_StopCapture(handle)
        if result != 1:
            self._running = result != -2
            _not_open("FT_StopCapture", result)
            raise DeviceError("the capture graph did not stop", "FT_StopCapture", result)
        self._session.close()  # an image that came in while stopping

    def capture(self, timeout: Optional[float] = 5.0, mode: str = "finished") -> Any:
        """The next image in ``mode`` ("finished", "corrected" or "raw").

        Starts capture for this image and stops it before returning (when
        more images arrive before this thread wakes, the newest is kept);
        while a stream in the same mode runs, takes its next image instead. Raises
        CaptureTimeout after ``timeout`` seconds (None: no limit). Ctrl-C
        stops capture and raises KeyboardInterrupt."""
        if timeout is not None and timeout < 0:
            raise InvalidValueError("the timeout must not be negative")
        self._h()
        if self._running:
            if mode != self._session.mode:
                raise BusyError(f"capture already runs in {self._session.mode} mode")
            image = self._session.take(timeout)
        else:
            self._start(mode, 1)
            try:
                image = self._session.take(timeout)
            finally:
                if self._running:
                    self.stop()
        if image is None:
            raise timeout_error(mode, timeout)
        return image

    def images(self, mode: str = "finished", count: Optional[int] = None, timeout: Optional[float] = None,
               queue_size: int = 4) -> ImageStream:
        """Starts capture and returns an iterator over its images (see ImageStream)."""
        if count is not None and count < 0:
            raise InvalidValueError("the count must not be negative")
        if timeout is not None and timeout < 0:
            raise InvalidValueError("the timeout must not be negative")
        if queue_size < 1:
            raise InvalidValueError("the queue holds at least one image")
        self._h()
        if self._running:
            raise BusyError(f"capture already runs in {self._session.mode} mode")
        self._start(mode, queue_size)
        return ImageStream(self, self._generation, count, timeout)

    @property
    def stats(self) -> CaptureStats:
        """Counts of the latest capture run."""
        return self._session.stats()

    def set_window(self, x: int, y: int, width: int, height: int) -> None:
        """The sensor window for the next frames; it must lie inside the 640 x 480 frame.
        Capture start takes the block's window again, except in raw mode."""
        if width <= 0 or height <= 0 or x < 0 or y < 0 or x + width > codes.FRAME_WIDTH or \
                y + height > codes.FRAME_HEIGHT:
            raise InvalidValueError(f"the window x {x}, y {y}, {width} x {height} does not lie inside the "
                                    "640 x 480 frame")
        record = (ctypes.c_uint16 * 4)(x, y, width, height)
        result = self._lib.FT_CtrlReader(self._h(), codes.CTRL_SET_WINDOW, record)
        _not_open("FT_CtrlReader 990", result)
        if result != 0:
            raise InvalidValueError("the library refused the window", "FT_CtrlReader 990", result)

    # ---- passwords (never kept here)

    def set_password(self, password: Password) -> None:
        """The password that capture start checks; at most 9 characters."""
        raw = _password_bytes(password, "password")
        if len(raw) > codes.MAX_COMM_PASSWORD:
            raise InvalidValueError("the password is longer than 9 characters")
        with _Secret(raw) as buffer:
            result = self._lib.FT_SetCommPassword(self._h(), buffer)
        _not_open("FT_SetCommPassword", result)
        if result != 1:
            raise InvalidValueError("the library refused the password", "FT_SetCommPassword", result)

    def password_accepted(self) -> bool:
        """Whether capture starts with the password presented (a start and an
        immediate stop, nothing delivered)."""
        if self._running:
            raise BusyError("capture already runs")
        try:
            self._start("finished", 1)
        except PasswordRefusedError:
            return False
        self.stop()
        return True

    def change_password(self, old: Password, new: Password) -> None:
        """Changes the reader's password to ``new`` (six printable ASCII
        characters); it applies from the next open."""
        old_raw = _password_bytes(old, "old password")
        new_raw = _password_bytes(new, "new password")
        if len(new_raw) != codes.DEVICE_PASSWORD_LENGTH or any(not 0x20 <= c < 0x7F for c in new_raw):
            raise InvalidValueError("the new password must be exactly 6 printable ASCII characters")
        handle = self._h()
        with _Secret(old_raw) as old_buffer, _Secret(new_raw) as new_buffer:
            result = self._lib.FT_ModifyPassword(handle, old_buffer, new_buffer)
        _not_open("FT_ModifyPassword", result)
        if result == 6:
            return
        if result == 0:
            self._wrong_old_passwords += 1
            raise PasswordRefusedError("the old password is wrong", "FT_ModifyPassword", result)
        if self._wrong_old_passwords >= 3:
            raise PasswordLockedError("password changes are locked on this handle after three wrong old passwords",
                                      "FT_ModifyPassword", result)
        raise DeviceError("writing the new password failed part-way (the reader may hold a mix of old and new "
                          "characters), or the reader's password could not be read when it was opened",
                          "FT_ModifyPassword", result)

    # ---- information

    def _info_text(self, code: int, size: int) -> str:
        buffer = ctypes.create_string_buffer(size + 1)
        _not_open(f"FT_GetReaderInfo {code}", self._lib.FT_GetReaderInfo(self._h(), code, buffer))
        return buffer.value.decode("utf-8", "replace")

    @property
    def name(self) -> str:
        """The friendly name."""
        return self._info_text(codes.INFO_DEVICE_NAME, 80)

    @property
    def attached_readers(self) -> int:
        """Attached readers as discovery counted them when this one was opened."""
        return int(self._info_text(codes.INFO_READER_COUNT, 12) or 0)

    @property
    def block_verified_at_open(self) -> bool:
        return self._info_text(codes.INFO_BLOCK_STATUS, 12) == "30"

    @property
    def info(self) -> InfoBlock:
        """The verified information block, read from the reader."""
        buffer = ctypes.create_string_buffer(BLOCK_BYTES)
        result = self._lib.FT_ReadMemory(self._h(), 0, BLOCK_BYTES, buffer)
        _not_open("FT_ReadMemory", result)
        if result != BLOCK_BYTES:
            raise InvalidBlockError("the information block could not be read or its checksum does not hold",
                                    "FT_ReadMemory", result)
        return InfoBlock(buffer.raw)

    def write_info(self, block: InfoBlock) -> None:
        """Writes a whole block; its checksum must hold (see InfoBlock.sealed).
        It takes effect at the next capture start."""
        if not block.checksum_holds:
            raise InvalidValueError(f"the block's checksum word (word 14) is {block.checksum}, words 0 to 13 give "
                                    f"{block.expected_checksum}")
        record = ctypes.create_string_buffer(bytes([0, 0, BLOCK_BYTES, 0]) + bytes(block), 4 + BLOCK_BYTES)
        result = self._lib.FT_CtrlReader(self._h(), codes.CTRL_WRITE_INFO_BLOCK, record)
        _not_open("FT_CtrlReader 992", result)
        if result == 0:
            raise InvalidBlockError("the library refused the block", "FT_CtrlReader 992", result)
        if result != BLOCK_BYTES:
            raise DeviceError("writing a byte of the reader's memory failed (the bytes before it were written)",
                              "FT_CtrlReader 992", result)

    @property
    def text(self) -> str:
        """The reader's text, at most 40 characters."""
        # Code 207 writes nothing when the read fails; a text that was read
        # never starts with 0xFF (an erased area gives the empty text).
        buffer = ctypes.create_string_buffer(b"\xff", codes.TEXT_BYTES + 2)
        result = self._lib.FT_GetReaderInfo(self._h(), codes.INFO_DEVICE_TEXT, buffer)
        _not_open("FT_GetReaderInfo 207", result)
        if buffer.raw[0] == 0xFF:
            raise DeviceError("the reader's text could not be read", "FT_GetReaderInfo 207", result)
        return buffer.value.decode("utf-8", "replace")

    @text.setter
    def text(self, value: Union[str, bytes]) -> None:
        raw = value.encode("utf-8") if isinstance(value, str) else bytes(value)
        if len(raw) > codes.TEXT_BYTES:
            raise InvalidValueError(f"the text is {len(raw)} bytes long; at most 40 fit")
        self._write_fixed(codes.CTRL_WRITE_TEXT, "FT_CtrlReader 1001", raw.ljust(codes.TEXT_BYTES, b"\0"))

    @property
    def header_bytes(self) -> bytes:
        """Device bytes 3 to 6."""
        buffer = ctypes.create_string_buffer(4)
        _not_open("FT_GetReaderInfo 1921", self._lib.FT_GetReaderInfo(self._h(), codes.INFO_HEADER_BYTES, buffer))
        return buffer.raw

    def write_header(self, data: Bytes) -> None:
        """Ten bytes to device addresses 0 to 9."""
        self._write_fixed(codes.CTRL_WRITE_HEADER, "FT_CtrlReader 994", self._exactly(data, 10, "the header"))

    def write_sensor_mode(self, mode: int) -> None:
        """The sensor mode byte; it takes effect at the next capture start."""
        if not 0 <= mode <= 255:
            raise InvalidValueError("the sensor mode is one byte, 0 to 255")
        self._write_fixed(codes.CTRL_WRITE_SENSOR_MODE, "FT_CtrlReader 996", bytes([mode]))

    def write_version(self, data: Bytes) -> None:
        """The two firmware version bytes, low byte first."""
        self._write_fixed(codes.CTRL_WRITE_VERSION, "FT_CtrlReader 1002", self._exactly(data, 2, "the version"))

    def write_reserved(self, data: Bytes) -> None:
        """The two bytes after the version."""
        self._write_fixed(codes.CTRL_WRITE_RESERVED, "FT_CtrlReader 1003", self._exactly(data, 2, "the reserved bytes"))

    @staticmethod
    def _exactly(data: Bytes, size: int, what: str) -> bytes:
        raw = bytes(data)
        if len(raw) != size:
            raise InvalidValueError(f"{what} is exactly {size} bytes, not {len(raw)}")
        return raw

    def _write_fixed(self, code: int, call: str, data: bytes) -> None:
        record = ctypes.create_string_buffer(data, len(data))
        result = self._lib.FT_CtrlReader(self._h(), code, record)
        _not_open(call, result)
        if result != len(data):
            raise DeviceError("writing a byte of the reader's memory failed (the bytes before it were written)",
                              call, result)

    # ---- the general area (addresses 200 to 65535)

    @staticmethod
    def _check_range(address: int, length: int) -> None:
        if address < codes.GENERAL_AREA_START:
            raise InvalidValueError(f"address {address} lies below 200, where the reader keeps its own data")
        if length < 0:
            raise InvalidValueError("the length must not be negative")
        if address + length > codes.ADDRESS_SPACE:
            raise InvalidValueError(f"{length} bytes from address {address} run past address 65535")

    def read_memory(self, address: int, length: int) -> bytes:
        """``length`` bytes of the general area from ``address`` on."""
        self._check_range(address, length)
        handle = self._h()
        parts = []
        done = 0
        while done < length:
            start = address + done
            count = min(_CHUNK, length - done)
            record = ctypes.create_string_buffer(6 + count)
            ctypes.memmove(record, bytes([start & 0xFF, start >> 8, 0, 0, count & 0xFF, count >> 8]), 6)
            result = self._lib.FT_CtrlReader(handle, codes.CTRL_READ_MEMORY, record)
            _not_open("FT_CtrlReader 9991", result)
            if result == 0:
                raise InvalidValueError("the library refused the range", "FT_CtrlReader 9991", result)
            if result != 30:  # 30 for any length: every byte was read
                raise DeviceError(f"reading {count} bytes at address {start} failed", "FT_CtrlReader 9991", result)
            parts.append(record.raw[6:6 + count])
            done += count
        return b"".join(parts)

    def write_memory(self, address: int, data: Bytes) -> None:
        """Writes ``data`` to the general area from ``address`` on."""
        raw = bytes(data)
        self._check_range(address, len(raw))
        handle = self._h()
        done = 0
        while done < len(raw):
            start = address + done
            count = min(_CHUNK, len(raw) - done)
            head = bytes([start & 0xFF, start >> 8, 0, 0, count & 0xFF, count >> 8])
            record = ctypes.create_string_buffer(head + raw[done:done + count], 6 + count)
            result = self._lib.FT_CtrlReader(handle, codes.CTRL_WRITE_MEMORY, record)
            _not_open("FT_CtrlReader 999", result)
            if result == 0:
                raise InvalidValueError("the library refused the range", "FT_CtrlReader 999", result)
            if result != count:
                raise DeviceError(f"writing {count} bytes at address {start} failed (the bytes before the failing "
                                  "one were written)", "FT_CtrlReader 999", result)
            done += count


def open(index: int = 0) -> Reader:  # noqa: A001 - ftreader.open, like io.open
    """Opens the reader at ``index`` (0 to 6); NoReaderError when there is none."""
    return Reader(index)


def readers() -> List[ReaderEntry]:
    """The attached readers: each opened in turn, named and closed again."""
    lib = library()
    found: List[ReaderEntry] = []
    for index in range(codes.MAX_READER_INDEX + 1):
        handle = lib.FT_OpenReader(index)
        if not handle:
            break
        buffer = ctypes.create_string_buffer(81)
        lib.FT_GetReaderInfo(handle, codes.INFO_DEVICE_NAME, buffer)
        lib.FT_CloseReader(handle)
        found.append(ReaderEntry(index, buffer.value.decode("utf-8", "replace")))
    return found


__all__ = ["Reader", "ReaderEntry", "Window", "open", "readers"]
