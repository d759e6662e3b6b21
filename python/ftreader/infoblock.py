"""The reader's 30-byte information block, decoded."""

from __future__ import annotations

import struct
from typing import NamedTuple, Tuple

BLOCK_BYTES = 30
CHECKSUM_WORD = 14


class Window(NamedTuple):
    """The sensor window inside the 640 x 480 camera frame."""

    x: int
    y: int
    width: int
    height: int


class InfoBlock:
    """Fifteen 16-bit words, low byte first; word 14 is 1 plus the sum of words 0 to 13."""

    __slots__ = ("_bytes",)

    def __init__(self, data: bytes) -> None:
        if len(data) != BLOCK_BYTES:
            raise ValueError(f"an information block is exactly 30 bytes, not {len(data)}")
        self._bytes = bytes(data)

    @classmethod
    def from_words(cls, words: Tuple[int, ...]) -> "InfoBlock":
        if len(words) != 15 or any(not 0 <= w <= 0xFFFF for w in words):
            raise ValueError("an information block is fifteen words of 0 to 65535")
        return cls(struct.pack("<15H", *words))

    def __bytes__(self) -> bytes:
        return self._bytes

    def __eq__(self, other: object) -> bool:
        return isinstance(other, InfoBlock) and other._bytes == self._bytes

    def __hash__(self) -> int:
        return hash(self._bytes)

    def __repr__(self) -> str:
        w = self.window
        return (f"InfoBlock(window=({w.x}, {w.y}, {w.width} x {w.height}), target_width={self.target_width}, "
                f"output_height={self.output_height}, model_flag={self.model_flag}, half_turn={self.half_turn}, "
                f"checksum {'holds' if self.checksum_holds else 'does not hold'})")

    @property
    def words(self) -> Tuple[int, ...]:
        return struct.unpack("<15H", self._bytes)

    @property
    def window(self) -> Window:
        return Window(*self.words[0:4])

    @property
    def corners(self) -> Tuple[Tuple[int, int], ...]:
        """Corners P0 to P3 of the correction (signed words 4 to 11)."""
        signed = struct.unpack("<8h", self._bytes[8:24])
        return tuple((signed[2 * i], signed[2 * i + 1]) for i in range(4))

    @property
    def keystone_edges(self) -> Tuple[int, int]:
        """Right and left keystone edges (words 4 and 5), for readers in sensor mode 1."""
        return self.words[4], self.words[5]

    @property
    def target_width(self) -> int:
        return self.words[12] & 0x0FFF

    @property
    def model_flag(self) -> bool:
        """Readers with the model flag deliver inverted images."""
        return bool(self.words[12] & 0x1000)

    @property
    def half_turn(self) -> bool:
        return bool(self.words[12] & 0x4000)

    @property
    def output_height(self) -> int:
        return self.words[13]

    @property
    def checksum(self) -> int:
        return self.words[CHECKSUM_WORD]

    @property
    def expected_checksum(self) -> int:
        """The value word 14 must hold; above 65535 no block can verify."""
        return 1 + sum(self.words[:CHECKSUM_WORD])

    @property
    def checksum_holds(self) -> bool:
        return self.expected_checksum == self.checksum

    def with_word(self, n: int, value: int) -> "InfoBlock":
        """A copy with word n replaced (the checksum is left as it is; see sealed())."""
        words = list(self.words)
        words[n] = value
        return InfoBlock.from_words(tuple(words))

    def sealed(self) -> "InfoBlock":
        """A copy whose word 14 is recomputed from words 0 to 13."""
        expected = self.expected_checksum
        if expected > 0xFFFF:
            raise ValueError(f"words 0 to 13 add up to {expected - 1}: such a block can never verify")
        return self.with_word(CHECKSUM_WORD, expected)
