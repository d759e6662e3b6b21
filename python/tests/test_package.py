"""The package itself: finding the library, and images without numpy."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import ftreader
from ftreader import _library

PACKAGE_ROOT = Path(ftreader.__file__).resolve().parent.parent


def test_a_wrong_library_path_is_named_in_the_error(tmp_path):
    with pytest.raises(ftreader.LibraryNotFoundError) as caught:
        _library.load({"FTREADER_LIBRARY": str(tmp_path / "libnothing.so")}, tmp_path)
    assert f"{tmp_path / 'libnothing.so'} (FTREADER_LIBRARY: no such file)" in str(caught.value)
    assert isinstance(caught.value, OSError)


def test_without_a_library_anywhere_every_place_looked_is_listed(tmp_path, monkeypatch):
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    monkeypatch.setattr(_library, "_NAMES", ["libftreader-missing.so"])
    with pytest.raises(ftreader.LibraryNotFoundError) as caught:
        _library.load({}, tmp_path / "pkg")
    message = str(caught.value)
    for place in ["beside the package", "the installation's library folder", "the system loader", "FTREADER_LIBRARY"]:
        assert place in message
    assert str(tmp_path / "pkg" / "libftreader-missing.so") in message


def test_a_library_beside_the_package_is_found(tmp_path):
    (tmp_path / _library._NAMES[0]).symlink_to(Path(os.environ["FTREADER_LIBRARY"]).resolve())
    assert hasattr(_library.load({}, tmp_path), "FT_OpenReader")


def test_without_numpy_images_are_plain_and_save_as_pgm(simulator, tmp_path):
    simulator()
    script = (
        "import sys; sys.modules['numpy'] = None\n"
        "import ftreader\n"
        "with ftreader.open(0) as reader:\n"
        "    image = reader.capture(timeout=10, mode='raw')\n"
        "assert not ftreader.HAVE_NUMPY and image.shape == (400, 300) and image.dpi == 500\n"
        "assert image[399, 299] == image.tobytes()[-1]\n"
        f"image.save({str(tmp_path / 'raw.pgm')!r})\n"
    )
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "raw.pgm").read_bytes().startswith(b"P5\n300 400\n255\n")
