"""The reader's memory, text, block and passwords through Python, and
failures as exceptions with words."""

from __future__ import annotations

import pytest

import ftreader
from conftest import ERASED, reader_memory


def test_general_area_round_trips_across_requests_to_the_last_address(simulator):
    simulator()
    data = bytes((i * 7 + 1) & 0xFF for i in range(2500))
    with ftreader.open(0) as reader:
        reader.write_memory(65536 - 2500, data)
        assert reader.read_memory(65536 - 2500, 2500) == data
        assert reader.read_memory(300, 0) == b""


def test_text_and_block_round_trip(simulator):
    simulator()
    with ftreader.open(0) as reader:
        assert reader.text == ""
        reader.text = "left index, desk 4"
        assert reader.text == "left index, desk 4"
        block = reader.info
        assert block.window == ftreader.Window(170, 40, 300, 400)
        assert block.corners[1] == (300, 400)
        assert (block.target_width, block.output_height, block.model_flag) == (300, 360, False)
        inverted = block.with_word(12, block.words[12] | 0x1000)
        assert not inverted.checksum_holds
        reader.write_info(inverted.sealed())
        assert reader.info == inverted.sealed() and reader.info.model_flag


def test_changed_password_applies_from_the_next_open(simulator):
    simulator()
    with ftreader.open(0) as reader:
        assert reader.password_accepted()  # erased password area: the default password
        reader.change_password("471352", "k3y-42")
    with ftreader.open(0) as reader:
        assert not reader.password_accepted()
        with pytest.raises(ftreader.PasswordRefusedError, match=r"refused the password \(FT_BeginCapture gave -1\)"):
            reader.capture(timeout=1, mode="raw")
        reader.set_password("k3y-42")
        assert reader.capture(timeout=10, mode="raw") is not None


def test_wrong_old_passwords_lock_the_change(simulator):
    simulator(reader_memory(password=b"abc123"))
    with ftreader.open(0) as reader:
        for _ in range(3):
            with pytest.raises(ftreader.PasswordRefusedError) as caught:
                reader.change_password("wrong!", "zzzzzz")
            assert str(caught.value) == "the old password is wrong (FT_ModifyPassword gave 0)"
        with pytest.raises(ftreader.PasswordLockedError):
            reader.change_password("abc123", "zzzzzz")


REFUSED = [
    (lambda r: r.read_memory(199, 1), "lies below 200"),
    (lambda r: r.write_memory(65535, b"ab"), "run past address 65535"),
    (lambda r: setattr(r, "text", "t" * 41), "at most 40 fit"),
    (lambda r: r.set_window(400, 0, 300, 100), "640 x 480"),
    (lambda r: r.set_password("0123456789"), "longer than 9"),
    (lambda r: r.change_password("471352", "short"), "exactly 6"),
    (lambda r: r.change_password("471352", b"\xffabcde"), "printable"),
    (lambda r: r.write_info(r.info.with_word(0, 171)), "checksum"),
    (lambda r: r.capture(mode="sideways"), "finished, corrected or raw"),
]


@pytest.mark.parametrize("call, words", REFUSED, ids=[words for _, words in REFUSED])
def test_values_the_reader_cannot_take_are_refused_in_words(simulator, call, words):
    simulator()
    with ftreader.open(0) as reader:
        with pytest.raises(ftreader.InvalidValueError, match=words) as caught:
            call(reader)
        assert isinstance(caught.value, ValueError) and isinstance(caught.value, ftreader.FtreaderError)
        assert reader.info.window.x == 170 and reader.read_memory(65534, 2) == b"\xff\xff"  # nothing written


def test_failures_name_what_went_wrong_and_the_call(simulator):
    simulator(ERASED)
    with pytest.raises(ftreader.NoReaderError, match="cannot open reader 3: no reader is attached"):
        ftreader.open(3)
    with ftreader.open(0) as reader:
        assert not reader.block_verified_at_open
        with pytest.raises(ftreader.InvalidBlockError) as caught:
            reader.info
        assert str(caught.value).endswith("(FT_ReadMemory gave -1)")
        assert (caught.value.call, caught.value.result) == ("FT_ReadMemory", -1)
    with pytest.raises(ftreader.ReaderClosedError, match="reader 0 is closed"):
        reader.text
