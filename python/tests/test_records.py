"""libftimage through Python: the figure of a captured image, records of
each edition and payload written and read back, and a damaged record refused."""

from __future__ import annotations

import os

import pytest

import ftreader
import ftreader.records as records

pytestmark = pytest.mark.skipif(not os.environ.get("FTIMAGE_LIBRARY"), reason="FTIMAGE_LIBRARY not given")


@pytest.fixture
def finger(simulator):
    simulator()
    with ftreader.open(0) as reader:
        image = reader.capture(timeout=20)
    assert image is not None
    return image


def test_a_captured_finger_scores_well_and_each_measure_is_given(finger):
    q = records.quality(finger)
    assert 50 < q.figure <= 100
    assert q.limit in records.LIMITS
    assert 0 < q.coverage <= 1000 and 0 < q.local_clarity <= 1000
    assert q == records.quality(finger.tobytes(), 300, 360)


@pytest.mark.parametrize("edition", [2005, 2011])
@pytest.mark.parametrize("payload", ["none", "png", "jp2"])
def test_records_read_back_with_the_image_and_its_figure(finger, edition, payload):
    fir = records.write_record(finger, edition=edition, payload=payload, finger=2)
    info, views = records.read_record(fir)
    assert (info["edition"], info["recordLength"], info["viewCount"]) == (edition, len(fir), 1)
    view = views[0]
    assert (view["payload"], view["fingerPosition"], view["width"], view["height"]) == (payload, 2, 300, 360)
    figure = records.quality(finger).figure
    assert (view["quality"] if edition == 2005 else view["qualityBlocks"][0][0]) == figure
    assert records.decode_view(fir, view) == finger.tobytes()


def test_a_damaged_record_is_refused_with_its_reason():
    fir = records.write_record(bytes(range(8)), width=4, height=2, with_quality=False)
    with pytest.raises(records.RecordError) as refused:
        records.read_record(fir[:-1])
    assert refused.value.code == -2
    assert "record length field says 65 bytes, only 64" in str(refused.value)
