"""Finding and loading the ftreader library, and the prototypes of its nine functions."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import Any, Dict, List, Mapping, NamedTuple, Optional, Tuple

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


class LibraryLookup(NamedTuple):
    """One of the project's libraries: how it is named, found and declared."""

    title: str  # in messages: "the ftreader library"
    stem: str  # for the system loader: "ftreader"
    names: List[str]  # file names on this platform
    variable: str  # the environment variable that names it outright
    prototypes: Dict[str, Tuple[Any, List[Any]]]


def _ftreader() -> LibraryLookup:
    # Built at each use, so that the module's names stay the one place to change them.
    return LibraryLookup("the ftreader library", "ftreader", _NAMES, "FTREADER_LIBRARY", _PROTOTYPES)


def candidates(environ: Mapping[str, str], package_dir: Path,
               lookup: Optional[LibraryLookup] = None) -> List[Tuple[str, str]]:
    """Where the library is looked for, in order: (what to load, where it came from)."""
    lookup = lookup or _ftreader()
    explicit = environ.get(lookup.variable)
    if explicit:
        # An explicit choice is the only one: a wrong path must not be papered over.
        return [(explicit, lookup.variable)]
    found: List[Tuple[str, str]] = []
    for name in lookup.names:
        found.append((str(package_dir / name), "beside the package"))
    # Installed by CMake: <prefix>/lib/python3.N/dist-packages/ftreader, the library in <prefix>/lib.
    libdir = package_dir.parent.parent.parent
    for name in lookup.names:
        found.append((str(libdir / name), "the installation's library folder"))
    system = ctypes.util.find_library(lookup.stem)
    if system:
        found.append((system, "the system loader"))
    for name in lookup.names:
        found.append((name, "the system loader"))
    return found


def load(environ: Optional[Mapping[str, str]] = None, package_dir: Optional[Path] = None,
         lookup: Optional[LibraryLookup] = None) -> ctypes.CDLL:
    """Loads the first candidate that loads; LibraryNotFoundError lists every place tried."""
    lookup = lookup or _ftreader()
    environ = os.environ if environ is None else environ
    package_dir = Path(__file__).resolve().parent if package_dir is None else package_dir
    tried: List[str] = []
    for target, origin in candidates(environ, package_dir, lookup):
        if os.sep in target or (os.altsep and os.altsep in target):
            if not os.path.exists(target):
                tried.append(f"{target} ({origin}: no such file)")
                continue
        try:
            library = _LOADER(target)
        except OSError as error:
            tried.append(f"{target} ({origin}: {error})")
            continue
        missing = [name for name in lookup.prototypes if not hasattr(library, name)]
        if missing:
            tried.append(f"{target} ({origin}: does not export {', '.join(missing)})")
            continue
        for name, (restype, argtypes) in lookup.prototypes.items():
            function = getattr(library, name)
            function.restype = restype
            function.argtypes = argtypes
        return library
    raise LibraryNotFoundError(f"cannot load {lookup.title}; looked for:\n  " + "\n  ".join(tried) +
                               f"\nset {lookup.variable} to the library's path")


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library, loaded at the first use."""
    global _library
    with _lock:
        if _library is None:
            _library = load()
        return _library
