#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

Run again after changing an input layout; the fuzzers' own finds sit beside
the seeds (merged with -merge=1).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def words(*values):
    return b"".join(struct.pack("<H", v & 0xFFFF) for v in values)


def block(values, valid=True):
    values = list(values) + [0] * (14 - len(values))
    checksum = 1 + sum(values) if valid else 1 + sum(values) + 1
    return words(*values, checksum)


# ---- ctrl_info_codes ----
CODES = [990, 991, 992, 994, 996, 999, 1001, 1002, 1003, 9991,
         201, 202, 203, 204, 205, 206, 207, 208, 209, 1921]
CTRL, INFO, NULL_ARG, NULL_HANDLE, READ_MEMORY = 0, 2, 1, 4, 8
CALIBRATED = [170, 40, 300, 400, 0, 400, 300, 400, 0, 0, 300, 0, 300, 360]


def call(code, how, record=b""):
    return bytes([CODES.index(code), how]) + record


every_info = b"".join(call(c, INFO) for c in CODES[10:])
put("ctrl_info_codes", "info-all", bytes([0, 0]) + every_info)
put("ctrl_info_codes", "info-erased", bytes([1, 0]) + every_info)
put("ctrl_info_codes", "info-bad-checksum", bytes([2, 0]) + call(205, INFO) + call(209, INFO))
put("ctrl_info_codes", "window-and-modes",
    bytes([0, 0]) + call(990, CTRL, words(10, 20, 300, 400)) + call(990, CTRL, words(600, 0, 100, 10))
    + call(991, CTRL, bytes([0])) + call(991, CTRL, bytes([1])) + call(991, CTRL, bytes([3]) + struct.pack("<i", 99)))
put("ctrl_info_codes", "write-block",
    bytes([0, 0]) + call(992, CTRL, words(0, 30) + block(CALIBRATED)) + call(205, INFO)
    + call(992, CTRL, words(0, 29) + block(CALIBRATED)) + call(992, CTRL, words(4, 30) + block(CALIBRATED))
    + call(992, CTRL, words(0, 30) + block(CALIBRATED, valid=False)))
put("ctrl_info_codes", "general-area",
    bytes([0, 0]) + call(999, CTRL, words(200, 0, 3) + b"abc") + call(9991, CTRL, words(200, 0, 3))
    + call(999, CTRL, words(199, 0, 1) + b"x") + call(9991, CTRL, words(65535, 0, 2))
    + call(999, CTRL, words(65000, 600, 8) + b"12345678"))
put("ctrl_info_codes", "small-areas",
    bytes([0, 0]) + call(994, CTRL, bytes(range(10))) + call(1921, INFO)
    + call(996, CTRL, bytes([1])) + call(1001, CTRL, b"A reader text".ljust(40, b"\0")) + call(207, INFO)
    + call(1002, CTRL, words(5)) + call(1003, CTRL, words(7)))
put("ctrl_info_codes", "null-arguments",
    bytes([0, 0]) + b"".join(call(c, CTRL | NULL_ARG) for c in CODES[:10] if c != 991)
    + call(205, INFO | NULL_ARG) + call(201, CTRL | NULL_HANDLE) + call(201, INFO | NULL_HANDLE))
put("ctrl_info_codes", "unlisted-codes",
    bytes([0, 0]) + bytes([224, CTRL]) + struct.pack("<i", 995) + bytes([4]) + b"abcd"
    + bytes([224, INFO]) + struct.pack("<i", 5000) + bytes([224, CTRL]) + struct.pack("<i", -7) + bytes([0]))
put("ctrl_info_codes", "read-memory",
    bytes([0, 0]) + bytes([0, READ_MEMORY, 0, 30]) + bytes([0, READ_MEMORY, 28, 10])
    + bytes([0, READ_MEMORY, 30, 1]) + bytes([0, READ_MEMORY, 5, 0xF0]))
put("ctrl_info_codes", "failing-request",
    bytes([0, 7]) + call(205, INFO) + call(207, INFO) + call(1921, INFO) + call(9991, CTRL, words(300, 0, 4)))
put("ctrl_info_codes", "unplugged",
    bytes([0, 128 + 3]) + call(1001, CTRL, bytes(40)) + call(205, INFO) + call(999, CTRL, words(300, 0, 2) + b"zz"))

# ---- reader_memory ----
FIX, ERASED_PASSWORD, PRESENT_PASSWORD = 1, 2, 4


def memory_input(values, flags=FIX | ERASED_PASSWORD, firmware=0x0105, mode=2, password=b"471352", script=b""):
    return bytes([flags]) + block(values, valid=True) + struct.pack("<H", firmware) + bytes([mode]) + password + script


def finger(count=10):
    return b"".join(bytes([4, i, 4, i]) for i in range(count))


def grey(level):
    return bytes([0, level])


def noise(seed):
    return bytes([1]) + struct.pack("<I", seed)


put("reader_memory", "calibrated-finger", memory_input(CALIBRATED, script=finger()))
put("reader_memory", "keystone-finger",
    memory_input([100, 40, 440, 400, 400, 40, 0, 0, 0, 0, 0, 0, 280, 360], mode=1, script=finger()))
put("reader_memory", "old-firmware-keystone",
    memory_input([100, 40, 440, 400, 380, 60, 0, 0, 0, 0, 0, 0, 300, 360], firmware=3, mode=2, script=finger()))
put("reader_memory", "model-flag-half-turn",
    memory_input(CALIBRATED[:12] + [300 | 0x1000 | 0x4000, 360], script=finger()))
put("reader_memory", "skewed-corners",
    memory_input([100, 20, 400, 440, 20, 420, 380, 440, 0, 0, 400, 10, 280, 340], script=finger()))
put("reader_memory", "bad-checksum",
    bytes([ERASED_PASSWORD]) + block(CALIBRATED, valid=False) + struct.pack("<H", 0x0105) + bytes([2]) + bytes(6)
    + grey(200) + grey(200) + noise(5) + noise(6))
put("reader_memory", "password-presented",
    memory_input(CALIBRATED, flags=FIX | PRESENT_PASSWORD, password=b"abc123", script=finger(4)))
put("reader_memory", "password-refused",
    memory_input(CALIBRATED, flags=FIX, password=b"abc123", script=grey(10) + grey(10)))
put("reader_memory", "window-changes",
    memory_input(CALIBRATED, script=bytes([5]) + words(0, 0, 640, 480) + noise(1) + noise(2)
                 + bytes([5]) + words(600, 400, 100, 100) + noise(3) + noise(4)
                 + bytes([5]) + words(639, 479, 1, 1) + grey(0) + grey(255)))
put("reader_memory", "frames-of-all-kinds",
    memory_input(CALIBRATED, script=grey(214) + grey(214) + bytes([2, 5]) + b"\x10\x80\x20\xf0\x00"
                 + bytes([2, 3]) + b"abc" + bytes([3, 8, 0, 200, 1]) + bytes([3, 8, 0, 200, 1])
                 + bytes([3, 5, 30, 180, 0]) + bytes([3, 5, 30, 180, 0])))
put("reader_memory", "short-and-missing-frames",
    memory_input(CALIBRATED, script=bytes([6]) + struct.pack("<I", 0) + bytes([6]) + struct.pack("<I", 1000) + bytes([1])
                 + bytes([6]) + struct.pack("<I", 921599) + bytes([2]) + grey(3) + grey(3)))
put("reader_memory", "host-calls",
    memory_input(CALIBRATED, script=finger(3) + bytes([7, 2]) + finger(3) + bytes([7, 3]) + bytes([7, 0])
                 + grey(1) + bytes([7, 1]) + grey(2) + grey(2) + bytes([7, 4, 1]) + bytes([7, 1]) + noise(9) + noise(9)))
put("reader_memory", "keystone-spoiled-edges",
    memory_input([100, 40, 440, 400, 400, 40, 0, 0, 0, 0, 0, 0, 280, 360], mode=1,
                 script=finger(4) + bytes([7, 2]) + finger(6)))
put("reader_memory", "zero-sizes", memory_input([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], script=noise(1) + noise(1)))

# ---- profile_parser ----
put("profile_parser", "documented",
    "[device.0]\nkind = reader            ; reader or camera\nvid = 0ac8\npid = 301b\n"
    "instance = 5&1a2b3c4d&0&1\nfriendly_name = Desk reader\nmemory = reader0.bin\npersist = true\n"
    "frames = synthetic\nfps = 15\nplacements = 1\nblank_frames = 8\npress_frames = 4\nhold_frames = 12\n"
    "lift_frames = 2\n\n[device.1]\nkind = camera\nvid = 046d\npid = 0825\n\n[settings]\nsystem_dir = .\n")
put("profile_parser", "replayed-frames", "[device.0]\nframes = frames\nfps = 0\nseed = 4294967295\n")
put("profile_parser", "minimal", "[device.0]\n")
put("profile_parser", "display-name",
    "; a reader under another path\r\n[DEVICE.0]\r\ndisplay_name = \"\\\\?\\usb#vid_0ac8&pid_301b#x#{y}\"\r\nframes = none\r\n")
put("profile_parser", "bad-memory", "[device.0]\nmemory = short.bin\n")
put("profile_parser", "empty-frames", "[device.0]\nframes = empty\n")
put("profile_parser", "camera-with-memory", "[device.0]\nkind = camera\nmemory = reader0.bin\n")
put("profile_parser", "gap", "[device.0]\n[device.2]\n")
put("profile_parser", "unknown-key", "[device.0]\ncolour = blue\n")
put("profile_parser", "same-path", "[device.0]\ninstance = a\n[device.1]\ninstance = A\n")

# ---- velinor_ini ----
put("velinor_ini", "both-models",
    "[MERLIN]\nExposure=50\nBrightness = 4\nContrast=28\nHue=36\nSaturation=8\nRgain=60\nGgain=96\nBgain=60\nFlicker=1\n"
    "[OSPREY]\nExposure=6\nBrightness=16\n")
put("velinor_ini", "signs-and-junk",
    "\xef\xbb\xbf[merlin]\r\nexposure = -12\r\nhue=+7abc\r\ncontrast=  42 ; comment\r\nrgain=4294967297\r\n"
    "ggain=\r\nbgain = \"88\"\r\nnot a line\r\n= 3\r\n")
put("velinor_ini", "outside-sections", "Exposure=9\n[OSPREY\nExposure=1\n[OSPREY]x\n[ OSPREY ]\nFlicker=0\n")
put("velinor_ini", "duplicates", "[OSPREY]\nExposure=1\nExposure=2\n[OSPREY]\nExposure=3\n")

# ---- bmp_frame ----
EXTEND, AS_FOLDER, WRITE_BACK = 1, 2, 4


def bmp_header(width=640, height=480, bits=24, compression=0, info_size=40, offset=None, planes=1):
    offset = 14 + info_size if offset is None else offset
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, planes, bits, compression, 0, 19685, 19685, 0, 0)
    info += bytes(info_size - 40)
    return b"BM" + struct.pack("<IHHI", offset + 921600, 0, 0, offset) + info


def bmp_input(header, flags=EXTEND | AS_FOLDER | WRITE_BACK, size=None):
    size = len(header) + 921600 if size is None else size
    return bytes([flags]) + struct.pack("<I", size) + header


put("bmp_frame", "bottom-up", bmp_input(bmp_header()))
put("bmp_frame", "top-down", bmp_input(bmp_header(height=-480)))
put("bmp_frame", "v5-header", bmp_input(bmp_header(info_size=124)))
put("bmp_frame", "pixels-further-on", bmp_input(bmp_header(offset=200)))
put("bmp_frame", "one-byte-short", bmp_input(bmp_header(), size=54 + 921599))
put("bmp_frame", "32-bits", bmp_input(bmp_header(bits=32)))
put("bmp_frame", "compressed", bmp_input(bmp_header(compression=1)))
put("bmp_frame", "wrong-size", bmp_input(bmp_header(width=320, height=240)))
put("bmp_frame", "header-only", bmp_input(bmp_header(), flags=0))
put("bmp_frame", "not-bmp", bytes([0, 0, 0, 0, 0]) + b"GIF89a")


# ---- iso19794_record ----
import zlib


def png_grey(width, height, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + pixels[y * width:(y + 1) * width] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def record_2005(width, height, data, compression=0, views=1):
    view = struct.pack(">IBBBBBHHB", 14 + len(data), 2, 1, 1, 77, 0, width, height, 0) + data
    body = struct.pack(">HHBBHHHHBBH", 0, 31, views, 1, 500, 500, 500, 500, 8, compression, 0) + view * views
    return b"FIR\x00010\x00" + struct.pack(">Q", 14 + len(body))[2:] + body


def record_2011(width, height, data, compression=0, qualities=1, certification=0):
    quality = struct.pack(">BHH", 77, 0, 0x4654) * qualities
    certificates = b"\x01\x00\x01\x01" if certification else b""
    fields = (struct.pack(">HBBBBBHBHHB", 2026, 12, 26, 6, 34, 51, 123, 1, 0x1234, 0x5678, qualities) + quality +
              certificates + struct.pack(">BBBHHHHBBBHHI", 2, 0, 1, 500, 500, 500, 500, 8, compression, 0, width,
                                         height, len(data)) + data)
    representation = struct.pack(">I", 4 + len(fields)) + fields
    return b"FIR\x00020\x00" + struct.pack(">IHBB", 16 + len(representation), 1, certification, 1) + representation


tiny = bytes(range(0x10, 0x18))
put("iso19794_record", "2005-none", record_2005(4, 2, tiny))
put("iso19794_record", "2005-two-views", record_2005(4, 2, tiny, views=2))
put("iso19794_record", "2011-none", record_2011(4, 2, tiny))
put("iso19794_record", "2011-certified", record_2011(4, 2, tiny, certification=1, qualities=2))
ramp = bytes((x * 5 + y * 3) & 0xFF for y in range(48) for x in range(40))
put("iso19794_record", "2005-png", record_2005(40, 48, png_grey(40, 48, ramp), compression=5))
put("iso19794_record", "2011-png", record_2011(40, 48, png_grey(40, 48, ramp), compression=6))
# The JPEG 2000 seeds (seed-2005-jp2, seed-2011-jp2) were written by
# libftimage itself: ftimage_write_record of the 40 x 48 ramp above as JPEG 2000.


# ---- usb_descriptors ----
VENDOR_SET = bytes([0x5A, 0x7C, 0x75, 0x9C, 0x95, 0x8D, 0x3C, 0x45, 0x82, 0x84, 0x90, 0x6A, 0x68, 0xDC, 0x53, 0xFA])
OTHER_GUID = bytes(range(16))


def extension_unit(unit, guid, controls=b"\x00\x80", pins=b"\x02"):
    body = bytes([0x24, 0x06, unit]) + guid + bytes([bin(int.from_bytes(controls, "little")).count("1"), len(pins)])
    body += pins + bytes([len(controls)]) + controls + b"\x00"
    return bytes([len(body) + 1]) + body


def video_function(interface, units):
    vc_units = bytes([18, 0x24, 0x02, 0x01, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0])
    vc_units += bytes([11, 0x24, 0x05, 0x02, 0x01, 0, 0, 0x02, 0x7F, 0x17, 0])
    vc_units += b"".join(units)
    header = bytes([13, 0x24, 0x01, 0x00, 0x01]) + struct.pack("<H", 13 + len(vc_units)) + bytes(
        [0x00, 0x6C, 0xDC, 0x02, 0x01, interface + 1])
    iad = bytes([8, 0x0B, interface, 2, 0x0E, 0x03, 0, 0])
    vc = bytes([9, 0x04, interface, 0, 1, 0x0E, 0x01, 0, 0])
    endpoint = bytes([7, 0x05, 0x81, 0x03, 0x10, 0x00, 0x06, 5, 0x25, 0x03, 0x10, 0x00])
    vs = bytes([9, 0x04, interface + 1, 0, 0, 0x0E, 0x02, 0, 0])
    vs += bytes([14, 0x24, 0x01, 0x01, 0x00, 0x00, 0x82, 0x00, 0x05, 0x01, 0x00, 0x00, 0x01, 0x00])
    return iad + vc + header + vc_units + endpoint + vs


def usb_device(*functions, configurations=1):
    device = bytes([18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0xC8, 0x0A, 0x1B, 0x30, 0x00, 0x01, 0x01, 0x02,
                    0x00, configurations])
    out = device
    for _ in range(configurations):
        body = b"".join(functions)
        out += bytes([9, 0x02]) + struct.pack("<H", 9 + len(body)) + bytes([2, 1, 0, 0x80, 0xFA]) + body
    return out


READER = usb_device(video_function(0, [extension_unit(4, VENDOR_SET)]))
put("usb_descriptors", "reader", READER)
put("usb_descriptors", "webcam-two-units", usb_device(video_function(
    0, [extension_unit(3, OTHER_GUID, b"\xff\xff\x03"), extension_unit(4, VENDOR_SET[::-1], b"\x01")])))
put("usb_descriptors", "two-cameras", usb_device(video_function(0, [extension_unit(4, VENDOR_SET)]),
                                                 video_function(2, [extension_unit(5, VENDOR_SET)])))
put("usb_descriptors", "two-configurations", usb_device(video_function(0, [extension_unit(4, VENDOR_SET)]),
                                                        configurations=2))
put("usb_descriptors", "many-pins", usb_device(video_function(0, [extension_unit(4, VENDOR_SET, pins=bytes(range(1, 40)))])))
put("usb_descriptors", "truncated", READER[:len(READER) - 40])
put("usb_descriptors", "zero-length", READER[:60] + b"\x00\x24" + READER[60:])
put("usb_descriptors", "unit-too-long", READER.replace(bytes([27, 0x24, 0x06]), bytes([0xFF, 0x24, 0x06])))
put("usb_descriptors", "device-only", READER[:18])
put("usb_descriptors", "text-attribute", b"0ac8\n")
put("usb_descriptors", "empty", b"")
