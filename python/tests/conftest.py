"""Simulated readers for the tests: a profile and memory files in a fresh
folder, selected through FTREADER_SIMULATOR as a host would."""

from __future__ import annotations

import os
import struct
from pathlib import Path
from typing import Callable, List, Optional

import pytest

CALIBRATED_WORDS = [170, 40, 300, 400, 0, 400, 300, 400, 0, 0, 300, 0, 300, 360]


def reader_memory(words: Optional[List[int]] = CALIBRATED_WORDS, password: Optional[bytes] = None) -> bytes:
    """65,536 bytes: erased, with a block (checksum made to hold), version 0x0105, sensor mode 2."""
    memory = bytearray(b"\xff" * 65536)
    if words is not None:
        memory[59:89] = struct.pack("<15H", *words, 1 + sum(words))
    memory[152:154] = b"\x05\x01"
    memory[140] = 2
    if password is not None:
        memory[141:147] = password
    return bytes(memory)


ERASED = b""  # a reader whose memory is erased: no block verifies


@pytest.fixture(autouse=True, scope="session")
def library_given() -> None:
    if not os.environ.get("FTREADER_LIBRARY"):
        pytest.exit("set FTREADER_LIBRARY to the built libftreader.so (CTest does)", returncode=2)


@pytest.fixture
def simulator(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Callable[..., Path]:
    """simulator(memory, ...) installs readers with those memories (ERASED: none)."""

    def install(*memories: bytes, fps: int = 0) -> Path:
        lines = []
        for i, memory in enumerate(memories or (reader_memory(),)):
            lines += [f"[device.{i}]", "kind = reader", f"instance = 5&1a2b3c4d&0&{i + 1}",
                      f"friendly_name = Reader {i}", f"fps = {fps}"]
            if memory:
                (tmp_path / f"reader{i}.bin").write_bytes(memory)
                lines.append(f"memory = reader{i}.bin")
        profile = tmp_path / "profile.ini"
        profile.write_text("\n".join(lines) + "\n")
        monkeypatch.setenv("FTREADER_SIMULATOR", str(profile))
        return profile

    return install
