"""Images as the reader delivers them: a numpy.ndarray (height x width, uint8)
when numpy is installed, else a small class of its own; both keep the
resolution and save through Pillow (PGM without it)."""

from __future__ import annotations

import ctypes
import os
from typing import Any, Tuple, Union

try:
    import numpy as _numpy
except ImportError:  # numpy is optional
    _numpy = None  # type: ignore[assignment]

PathLike = Union[str, "os.PathLike[str]"]


# One allocation and one copy with the interpreter lock held: ctypes.memmove
# or a numpy copy would let go of it in the middle of the streaming thread's
# callback and have it wait for the host's thread to give it back.
_copy_bytes = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_ssize_t)(
    ("PyByteArray_FromStringAndSize", ctypes.pythonapi))


def _save(path: PathLike, width: int, height: int, dpi: int, pixels: bytes, **options: Any) -> None:
    name = os.fspath(path)
    if name.lower().endswith(".pgm"):
        with open(name, "wb") as out:
            out.write(b"P5\n%d %d\n255\n" % (width, height))
            out.write(pixels)
        return
    try:
        from PIL import Image as _Pil  # type: ignore[import]
    except ImportError:
        raise RuntimeError(f"saving {name} needs Pillow (python3-pil); without it only .pgm files can be written") from None
    picture = _Pil.frombytes("L", (width, height), pixels)
    options.setdefault("dpi", (dpi, dpi))
    picture.save(name, **options)


if _numpy is not None:

    class Image(_numpy.ndarray):  # type: ignore[type-arg]
        """An 8-bit grey image, rows top first, with ``dpi``, ``mode`` and ``sequence``."""

        # What an image made by numpy's own constructor says (pickles, for one).
        dpi: int = 500
        mode: str = "finished"
        sequence: int = 0
        arrival: float = 0.0

        def __array_finalize__(self, obj: Any) -> None:
            # Views and results of operations keep what the reader said about
            # the image; the constructor (obj None) leaves it to copy_image.
            if obj is None:
                return
            self.dpi = getattr(obj, "dpi", 500)
            self.mode = getattr(obj, "mode", "finished")
            self.sequence = getattr(obj, "sequence", 0)
            self.arrival = getattr(obj, "arrival", 0.0)

        @property
        def width(self) -> int:
            return int(self.shape[1])

        @property
        def height(self) -> int:
            return int(self.shape[0])

        def save(self, path: PathLike, **options: Any) -> None:
            """Writes the image; PNG, TIFF and JPEG files carry its dpi."""
            if self.ndim != 2 or self.dtype != _numpy.uint8:
                raise ValueError("only a height x width uint8 image can be saved")
            _save(path, self.width, self.height, self.dpi, _numpy.ascontiguousarray(self).tobytes(), **options)

    _UINT8 = _numpy.dtype(_numpy.uint8)
    _new_array = _numpy.ndarray.__new__

    def copy_image(pointer: int, width: int, height: int, dpi: int, mode: str, sequence: int, arrival: float) -> Image:
        image = _new_array(Image, (height, width), _UINT8, _copy_bytes(pointer, width * height))
        image.dpi = dpi
        image.mode = mode
        image.sequence = sequence
        image.arrival = arrival
        return image

else:

    class Image:  # type: ignore[no-redef]
        """An 8-bit grey image, rows top first, with ``dpi``, ``mode`` and ``sequence``."""

        __slots__ = ("width", "height", "dpi", "mode", "sequence", "arrival", "data")

        def __init__(self, width: int, height: int, dpi: int, data: bytes, mode: str = "finished",
                     sequence: int = 0, arrival: float = 0.0) -> None:
            if len(data) != width * height:
                raise ValueError(f"{len(data)} bytes do not make a {width} x {height} image")
            self.width, self.height, self.dpi, self.data = width, height, dpi, data
            self.mode, self.sequence, self.arrival = mode, sequence, arrival

        @property
        def shape(self) -> Tuple[int, int]:
            return (self.height, self.width)

        def __getitem__(self, position: Tuple[int, int]) -> int:
            y, x = position
            if not (0 <= x < self.width and 0 <= y < self.height):
                raise IndexError(f"({y}, {x}) lies outside the {self.width} x {self.height} image")
            return self.data[y * self.width + x]

        def tobytes(self) -> bytes:
            return self.data

        def __repr__(self) -> str:
            return f"Image({self.width} x {self.height}, {self.dpi} dpi, {self.mode})"

        def save(self, path: PathLike, **options: Any) -> None:
            """Writes the image; PNG, TIFF and JPEG files carry its dpi."""
            _save(path, self.width, self.height, self.dpi, self.data, **options)

    def copy_image(pointer: int, width: int, height: int, dpi: int, mode: str, sequence: int,
                   arrival: float) -> Image:
        # string_at copies with the interpreter lock held (see above).
        return Image(width, height, dpi, ctypes.string_at(pointer, width * height), mode, sequence, arrival)


HAVE_NUMPY: bool = _numpy is not None
