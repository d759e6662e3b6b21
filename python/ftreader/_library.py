"""Finding and loading the ftreader library, and the prototypes of its nine functions."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import List, Mapping, Optional, Tuple

from .errors import LibraryNotFoundError

if sys.platform == "win32":
    _NAMES = ["ftreader.dll"]
    _LOADER: type = ctypes.CDLL  # the functions are __cdecl
elif sys.platform == "darwin":
    _NAMES = ["libftreader.dylib", "libftreader.0.dylib"]
    _LOADER = ctypes.CDLL
else:
    _NAMES = ["libftreader.so", "libftreader.so.0"]
    _LOADER = ctypes.CDLL

# int32_t (*)(void* context, int32_t width, int32_t height, int32_t resolution, const uint8_t* image)
FRAME_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                                  ctypes.c_int32, ctypes.c_void_p)

_PROTOTYPES = {
    "FT_OpenReader": (ctypes.c_void_p, [ctypes.c_int32]),
    "FT_CloseReader": (ctypes.c_int32, [ctypes.c_void_p]),
    "FT_BeginCapture": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, FRAME_CALLBACK]),
    "FT_StopCapture": (ctypes.c_int32, [ctypes.c_void_p]),
    "FT_SetCommPassword": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p]),
    "FT_ModifyPassword": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
    "FT_ReadMemory": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]),
    "FT_CtrlReader": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]),
    "FT_GetReaderInfo": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]),
}


def candidates(environ: Mapping[str, str], package_dir: Path) -> List[Tuple[str, str]]:
    """Where the library is looked for, in order: (what to load, where it came from)."""
    explicit = environ.get("FTREADER_LIBRARY")
    if explicit:
        # An explicit choice is the only one: a wrong path must not be papered over.
        return [(explicit, "FTREADER_LIBRARY")]
    found: List[Tuple[str, str]] = []
    for name in _NAMES:
        found.append((str(package_dir / name), "beside the package"))
    # Installed by CMake: <prefix>/lib/python3.N/dist-packages/ftreader, the library in <prefix>/lib.
    libdir = package_dir.parent.parent.parent
    for name in _NAMES:
        found.append((str(libdir / name), "the installation's library folder"))
    system = ctypes.util.find_library("ftreader")
    if system:
        found.append((system, "the system loader"))
    for name in _NAMES:
        found.append((name, "the system loader"))
    return found


def load(environ: Optional[Mapping[str, str]] = None, package_dir: Optional[Path] = None) -> ctypes.CDLL:
    """Loads the first candidate that loads; LibraryNotFoundError lists every place tried."""
    environ = os.environ if environ is None else environ
    package_dir = Path(__file__).resolve().parent if package_dir is None else package_dir
    tried: List[str] = []
    for target, origin in candidates(environ, package_dir):
        if os.sep in target or (os.altsep and os.altsep in target):
            if not os.path.exists(target):
                tried.append(f"{target} ({origin}: no such file)")
                continue
        try:
            library = _LOADER(target)
        except OSError as error:
            tried.append(f"{target} ({origin}: {error})")
            continue
        missing = [name for name in _PROTOTYPES if not hasattr(library, name)]
        if missing:
            tried.append(f"{target} ({origin}: does not export {', '.join(missing)})")
            continue
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(library, name)
            function.restype = restype
            function.argtypes = argtypes
        return library
    raise LibraryNotFoundError("cannot load the ftreader library; looked for:\n  " + "\n  ".join(tried) +
                               "\nset FTREADER_LIBRARY to the library's path")


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library, loaded at the first use."""
    global _library
    with _lock:
        if _library is None:
            _library = load()
        return _library
