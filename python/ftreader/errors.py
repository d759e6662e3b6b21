"""What can go wrong, as exceptions: one base class and a subclass per kind."""

from __future__ import annotations

from typing import Optional


class FtreaderError(Exception):
    """Base of every error of this package.

    ``call`` names the library call that failed ("FT_CtrlReader 999") and
    ``result`` holds its raw result; both are None when this package refused a
    value before calling the library.
    """

    def __init__(self, words: str, call: Optional[str] = None, result: Optional[int] = None) -> None:
        message = words if call is None else f"{words} ({call} gave {result})"
        super().__init__(message)
        self.words = words
        self.call = call
        self.result = result


class LibraryNotFoundError(FtreaderError, OSError):
    """libftreader.so or ftreader.dll could not be loaded; the message lists where it was looked for."""


class NoReaderError(FtreaderError):
    """Nothing is attached at that index, or the reader could not be opened."""


class ReaderClosedError(FtreaderError):
    """The reader was closed, or the library does not know its handle."""


class PasswordRefusedError(FtreaderError):
    """Capture refused the presented password, or the old password is wrong."""


class PasswordLockedError(PasswordRefusedError):
    """Password changes on this handle are locked after three wrong old passwords."""


class CaptureTimeout(FtreaderError, TimeoutError):
    """No image arrived within the timeout."""


class InvalidBlockError(FtreaderError):
    """The information block does not verify (its checksum does not hold) or could not be read."""


class DeviceError(FtreaderError):
    """A request to the reader failed, or the capture graph did not stop."""


class InvalidValueError(FtreaderError, ValueError):
    """A value that the library or this package refuses before it reaches the reader."""


class BusyError(FtreaderError):
    """Capture already runs in another mode or for a stream."""
