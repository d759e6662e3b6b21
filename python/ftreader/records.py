"""Finger image records (ISO/IEC 19794-4, 2005 and 2011 editions) and the
quality figure of libftimage, through ctypes.

    import ftreader, ftreader.records as records
    with ftreader.open(0) as reader:
        image = reader.capture(timeout=5)
    q = records.quality(image)                 # q.figure 0..100, q.local_clarity, ...
    fir = records.write_record(image, payload="jp2", finger=2)
    info, views = records.read_record(fir)
    pixels = records.decode_view(fir, views[0])

libftimage is found through FTIMAGE_LIBRARY, beside the package, in the
installation's library folder or through the system loader. The figure is a
quality figure of this library, not NFIQ 2.
"""

from __future__ import annotations

import ctypes
import sys
import threading
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

from . import _library
from .errors import FtreaderError

EDITIONS = {"iso19794-4:2005": 2005, "iso19794-4:2011": 2011, 2005: 2005, 2011: 2011}
PAYLOADS = {"none": 0, "png": 1, "jp2": 2}
_PAYLOAD_NAMES = {0: "none", 1: "png", 2: "jp2", 3: "other"}
LIMITS = ("none", "contact", "contrast", "ridges")


class RecordError(FtreaderError, ValueError):
    """A record or image that libftimage refused; ``code`` is its FTIMAGE_E_* code, ``offset`` the field's byte."""

    def __init__(self, words: str, code: int, offset: int = 0) -> None:
        super().__init__(words)
        self.code = code
        self.offset = offset


class _Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("offset", ctypes.c_uint64), ("message", ctypes.c_char * 160)]


class _QualityBlock(ctypes.Structure):
    _fields_ = [("score", ctypes.c_int32), ("vendorId", ctypes.c_int32), ("algorithmId", ctypes.c_int32)]


_VIEW_INTS = ["edition", "payload", "compressionCode", "fingerPosition", "impressionType", "width", "height",
              "bitDepth", "scaleUnits", "scanResolutionX", "scanResolutionY", "imageResolutionX", "imageResolutionY",
              "captureDeviceId", "acquisitionLevel", "viewCount", "viewNumber", "quality", "year", "month", "day",
              "hour", "minute", "second", "millisecond", "deviceTechnology", "deviceVendorId", "deviceTypeId",
              "qualityCount"]


class _View(ctypes.Structure):
    _fields_ = ([(name, ctypes.c_int32) for name in _VIEW_INTS] +
                [("qualityBlocks", _QualityBlock * 8), ("representationNumber", ctypes.c_int32),
                 ("extendedDataLength", ctypes.c_uint64), ("dataOffset", ctypes.c_uint64),
                 ("dataLength", ctypes.c_uint64)])


class _Info(ctypes.Structure):
    _fields_ = [("edition", ctypes.c_int32), ("recordLength", ctypes.c_uint64), ("viewCount", ctypes.c_int32),
                ("certificationFlag", ctypes.c_int32), ("distinctPositions", ctypes.c_int32)]


class _Quality(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in
                ("figure", "limit", "coverage", "mean", "contrast", "orientationCertainty", "localClarity",
                 "frequencyStrength", "ridgeValleyUniformity", "ridgePeriod")]


class Quality(NamedTuple):
    """The figure (0 to 100), what limits it most, and each measure (see include/ftimage.h)."""

    figure: int
    limit: str
    coverage: int               # per mille of the blocks
    mean: int
    contrast: int
    orientation_certainty: int  # per mille, as the three below
    local_clarity: int
    frequency_strength: int
    ridge_valley_uniformity: int
    ridge_period: int           # tenths of a pixel


_P = ctypes.POINTER
_u8p = _P(ctypes.c_uint8)
_PROTOTYPES = {
    "ftimage_view_defaults": (None, [_P(_View), ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]),
    "ftimage_write_record": (ctypes.c_int32, [_P(_View), ctypes.c_char_p, _P(_u8p), _P(ctypes.c_size_t), _P(_Error)]),
    "ftimage_read_record": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_size_t, _P(_Info), _P(_View), ctypes.c_int32,
                                             _P(_Error)]),
    "ftimage_decode_view": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_size_t, _P(_View), _P(_u8p), _P(_Error)]),
    "ftimage_quality": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                         _P(_Quality)]),
    "ftimage_free": (None, [ctypes.c_void_p]),
    "ftimage_result_text": (ctypes.c_char_p, [ctypes.c_int32]),
}

_NAMES = ["ftimage.dll"] if sys.platform == "win32" else ["libftimage.so", "libftimage.so.0"]
_FTIMAGE = _library.LibraryLookup("libftimage", "ftimage", _NAMES, "FTIMAGE_LIBRARY", _PROTOTYPES)
_lock = threading.Lock()
_library_handle: Optional[ctypes.CDLL] = None


def _lib() -> ctypes.CDLL:
    global _library_handle
    with _lock:
        if _library_handle is None:
            _library_handle = _library.load(lookup=_FTIMAGE)
        return _library_handle


def _pixels(image: Any, width: Optional[int], height: Optional[int]) -> Tuple[bytes, int, int, int]:
    """bytes, width, height, dpi of an ftreader image, a 2-D uint8 array or bytes with a size."""
    if isinstance(image, (bytes, bytearray, memoryview)):
        if width is None or height is None:
            raise ValueError("bytes need a width and a height")
        data = bytes(image)
        dpi = 500
    else:
        height_, width_ = image.shape
        width, height = int(width_), int(height_)
        data = image.tobytes()
        dpi = int(getattr(image, "dpi", 500))
    if len(data) != width * height:
        raise ValueError(f"{len(data)} bytes do not make a {width} x {height} image")
    return data, width, height, dpi


def quality(image: Any, width: Optional[int] = None, height: Optional[int] = None, dpi: Optional[int] = None) -> Quality:
    """The quality figure and measures of an image (500 dpi, 40 to 4096 pixels a side)."""
    data, width, height, own_dpi = _pixels(image, width, height)
    q = _Quality()
    result = _lib().ftimage_quality(data, width, height, own_dpi if dpi is None else dpi, ctypes.byref(q))
    if result != 0:
        raise RecordError(f"cannot score a {width} x {height} image: " + _lib().ftimage_result_text(result).decode(),
                          result)
    return Quality(q.figure, LIMITS[q.limit & 3], q.coverage, q.mean, q.contrast, q.orientationCertainty,
                   q.localClarity, q.frequencyStrength, q.ridgeValleyUniformity, q.ridgePeriod)


def _raise(result: int, error: _Error) -> None:
    words = error.message.decode("utf-8", "replace") or _lib().ftimage_result_text(result).decode()
    raise RecordError(words, result, int(error.offset))


def _take(pointer: Any, size: int) -> bytes:
    try:
        return ctypes.string_at(pointer, size)
    finally:
        _lib().ftimage_free(pointer)


def write_record(image: Any, edition: Any = 2011, payload: str = "none", finger: int = 0, impression: int = 0,
                 with_quality: bool = True, width: Optional[int] = None, height: Optional[int] = None) -> bytes:
    """A record of one view holding the image; the quality figure goes into it unless told otherwise."""
    if edition not in EDITIONS or payload not in PAYLOADS:
        raise ValueError(f"edition {edition!r} or payload {payload!r} unknown")
    data, width, height, dpi = _pixels(image, width, height)
    view = _View()
    _lib().ftimage_view_defaults(ctypes.byref(view), EDITIONS[edition], PAYLOADS[payload], width, height)
    view.fingerPosition, view.impressionType = finger, impression
    view.scanResolutionX = view.scanResolutionY = view.imageResolutionX = view.imageResolutionY = dpi
    if with_quality:
        figure = quality(data, width, height, dpi).figure
        view.quality = figure
        view.qualityCount = 1
        view.qualityBlocks[0] = _QualityBlock(figure, 0x0000, 0x4654)
    out, size, error = _u8p(), ctypes.c_size_t(), _Error()
    result = _lib().ftimage_write_record(ctypes.byref(view), data, ctypes.byref(out), ctypes.byref(size),
                                         ctypes.byref(error))
    if result != 0:
        _raise(result, error)
    return _take(out, size.value)


def _view_dict(view: _View) -> Dict[str, Any]:
    fields: Dict[str, Any] = {name: getattr(view, name) for name in _VIEW_INTS}
    fields["payload"] = _PAYLOAD_NAMES.get(view.payload, "other")
    fields["qualityBlocks"] = [(b.score, b.vendorId, b.algorithmId) for b in view.qualityBlocks[:min(view.qualityCount, 8)]]
    for name in ("representationNumber", "extendedDataLength", "dataOffset", "dataLength"):
        fields[name] = int(getattr(view, name))
    fields["_view"] = view
    return fields


def read_record(record: bytes) -> Tuple[Dict[str, int], List[Dict[str, Any]]]:
    """The record's header and its views, checked whole; RecordError with the reason otherwise."""
    record = bytes(record)
    info, error = _Info(), _Error()
    result = _lib().ftimage_read_record(record, len(record), ctypes.byref(info), None, 0, ctypes.byref(error))
    if result != 0:
        _raise(result, error)
    views = (_View * max(info.viewCount, 1))()
    result = _lib().ftimage_read_record(record, len(record), ctypes.byref(info), views, info.viewCount,
                                        ctypes.byref(error))
    if result != 0:
        _raise(result, error)
    header = {"edition": info.edition, "recordLength": int(info.recordLength), "viewCount": info.viewCount,
              "certificationFlag": info.certificationFlag, "distinctPositions": info.distinctPositions}
    return header, [_view_dict(views[i]) for i in range(info.viewCount)]


def decode_view(record: bytes, view: Dict[str, Any]) -> bytes:
    """The view's width x height grey bytes, rows top first."""
    record = bytes(record)
    out, error = _u8p(), _Error()
    result = _lib().ftimage_decode_view(record, len(record), ctypes.byref(view["_view"]), ctypes.byref(out),
                                        ctypes.byref(error))
    if result != 0:
        _raise(result, error)
    return _take(out, view["width"] * view["height"])
