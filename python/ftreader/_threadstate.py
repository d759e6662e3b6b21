"""The interpreter's state for a streaming thread of the library, kept from the
thread's first frame callback until the thread ends.

ctypes enters Python from a thread the interpreter has no state for by making
one for the call and deleting it on return, a good part of each frame's cost.
``keep()``, called from inside a callback, takes that state once more, so that
the thread's later callbacks find it and only nest inside it. The hold is
given back on the same thread as it ends: glibc runs the thread's exit
handlers before it forgets the thread's keys, and ours enters Python once
more (through ctypes, which finds the held state) and lets go of it there, so
the last state of each streaming thread is deleted as every other one is.
Where no such handler exists, ``keep()`` does nothing and each callback pays
for its own state.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Any, Callable, Optional

_held = threading.local()  # lives and dies with the thread's state: exactly what is held


def _exit_handler_registrar() -> Optional[Callable[..., int]]:
    try:
        if not (os.confstr("CS_GNU_LIBC_VERSION") or "").startswith("glibc"):
            return None
        # PyDLL: the call keeps the interpreter lock, which the callback holds.
        prototype = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
        return prototype(("__cxa_thread_atexit_impl", ctypes.PyDLL(None)))
    except (AttributeError, OSError, ValueError):
        return None


def _on_thread_exit(_unused: Any) -> None:
    # ctypes found the held state and nests this call inside it; releasing
    # the hold here leaves ctypes' own release to delete the state.
    try:
        state = _held.__dict__.pop("state", None)
        if state is not None:
            _release(state)
    except BaseException:  # noqa: B036 - nothing may reach ctypes on a thread that ends
        pass


_register = _exit_handler_registrar()
if _register is not None:
    _ensure = ctypes.PYFUNCTYPE(ctypes.c_int)(("PyGILState_Ensure", ctypes.pythonapi))
    _release = ctypes.PYFUNCTYPE(None, ctypes.c_int)(("PyGILState_Release", ctypes.pythonapi))
    _EXIT_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(_on_thread_exit)
    _EXIT_HANDLER_ADDRESS = ctypes.cast(_EXIT_HANDLER, ctypes.c_void_p).value
    # Names the object the handler belongs to; any address inside a loaded module will do.
    _OWNER = ctypes.cast(ctypes.pythonapi.Py_IsInitialized, ctypes.c_void_p).value

AVAILABLE: bool = _register is not None


def keep() -> None:
    """From inside a frame callback: holds the calling thread's state until
    the thread ends (once per thread; later calls only check)."""
    if _register is None or "state" in _held.__dict__:
        return
    state = _ensure()
    if _register(_EXIT_HANDLER_ADDRESS, None, _OWNER) != 0:
        _release(state)
        return
    _held.state = state


def held() -> bool:
    """Whether the calling thread's state is held."""
    return "state" in _held.__dict__
