"""ftreader: USB optical fingerprint readers from Python.

    import ftreader
    with ftreader.open(0) as reader:
        image = reader.capture(timeout=5)      # numpy.ndarray, height x width, uint8
        image.save("finger.png")               # 500 dpi in the file (Pillow)

The package calls the nine functions of libftreader.so / ftreader.dll through
ctypes. It finds the library through FTREADER_LIBRARY, beside itself, or
through the system loader. FTREADER_SIMULATOR=default gives a simulated reader.
"""

from .capture import CaptureStats, ImageStream
from .errors import (BusyError, CaptureTimeout, DeviceError, FtreaderError, InvalidBlockError, InvalidValueError,
                     LibraryNotFoundError, NoReaderError, PasswordLockedError, PasswordRefusedError,
                     ReaderClosedError)
from .image import HAVE_NUMPY, Image
from .infoblock import InfoBlock, Window
from .reader import Reader, ReaderEntry, open, readers

__version__ = "0.1.0"

MODES = ("finished", "corrected", "raw")

__all__ = [
    "BusyError", "CaptureStats", "CaptureTimeout", "DeviceError", "FtreaderError", "HAVE_NUMPY", "Image",
    "ImageStream", "InfoBlock", "InvalidBlockError", "InvalidValueError", "LibraryNotFoundError", "MODES",
    "NoReaderError", "PasswordLockedError", "PasswordRefusedError", "Reader", "ReaderClosedError", "ReaderEntry",
    "Window", "open", "readers",
]
