// list, info, and the commands that write the reader's memory: block, text
// and memory.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "Commands.h"
#include "Failure.h"
#include "InfoBlock.h"
#include "Json.h"
#include "Numbers.h"
#include "Reader.h"
#include "ResultWords.h"
#include "SimulatorInfo.h"

namespace ftscan {

namespace {

// The general area runs from kGeneralAreaStart up to, but not including, kAddressSpace, so the
// last usable address is 65535.
constexpr std::uint32_t kGeneralAreaStart = 200;
constexpr std::uint32_t kAddressSpace = 65536;
constexpr std::size_t kTextBytes = 40;

// Reads at most limit + 1 bytes. The one byte too many tells the caller that the file is too long
// without loading all of it: with a limit of 30, a file of 5000 bytes comes back as 31.
std::vector<std::uint8_t> readWholeFile(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path);
    std::vector<std::uint8_t> bytes;
    char c = 0;
    while (bytes.size() <= limit && in.get(c)) bytes.push_back(static_cast<std::uint8_t>(c));
    // Reaching the end of the file also makes the stream fail, but only bad() means a read error.
    if (in.bad()) throw Failure("cannot read " + path);
    return bytes;
}

void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may not reach the disk until then and a full
    // disk would otherwise go unnoticed. On failure the partial file is removed, so that it cannot
    // be mistaken for a complete one.
    out.close();
    if (!out) {
        std::remove(path.c_str());
        throw Failure("cannot write " + path);
    }
}

// A start address in the general area, from "ADDR" as given.
std::uint32_t generalAddress(const std::string& text) {
    // Kept as a signed 64-bit number until the range is checked, so that negative or huge input is
    // refused instead of wrapping around into a valid address.
    const std::optional<std::int64_t> value = parseInteger(text);
    if (!value || *value < 0 || *value >= kAddressSpace) {
        throw Failure("ADDR '" + text + "' is not an address from 200 to 65535", kExitUsage);
    }
    // Has its own message because such an address exists but belongs to the block, text and
    // password commands. The general commands must not touch it.
    if (*value < kGeneralAreaStart) {
        throw Failure("address " + text + " lies below 200: the first 200 addresses hold the reader's own data "
                      "(use block, text or password for them)",
                      kExitUsage);
    }
    return static_cast<std::uint32_t>(*value);
}

// Expects an address that has passed generalAddress, so that the "at most" figure cannot go below
// zero.
void checkRange(std::uint32_t address, std::size_t length) {
    if (length == 0) throw Failure("nothing to do: the length is 0", kExitUsage);
    // The end may equal 65536: 6 bytes from address 65530 fit, while 7 are refused with "at most 6
    // fit".
    if (address + length > kAddressSpace) {
        throw Failure(std::to_string(length) + " bytes from address " + std::to_string(address) +
                          " run past address 65535 (at most " + std::to_string(kAddressSpace - address) + " fit)",
                      kExitUsage);
    }
}

}  // namespace

// Whether the reader has a password of its own: capture does not start with
// the default one. Nothing when capture cannot start for another reason.
std::optional<bool> passwordSet(Reader& reader) {
    // Finds out by trying to start capture, so it needs an open reader. The result is the opposite
    // of passwordAccepted: a refusal means that a password is set.
    try {
        return !reader.passwordAccepted();
    } catch (const Failure&) {
        return std::nullopt;
    }
}

// Opens the readers one after another from index 0 and stops at the first that does not open. Each
// is closed before the next, and its line is written straight away, so a failure reported at the
// end does not lose the lines already shown.
int listReaders(const GlobalOptions& globals) {
    // What the platform tells beyond the library (the simulator only): USB
    // ids, instances and the other cameras, in the system's order.
    const std::optional<std::vector<DeviceFacts>> devices = simulatedDevices();
    int opened = 0;
    // Taken from the first reader that opens, since the count is only available through an open
    // one; -1 until then.
    int attached = -1;
    std::size_t device = 0;  // the next device of `devices` not yet shown
    // Prints the devices that are no readers and moves `device` on. With `all` false it stops at
    // the next reader, which leaves that entry for the caller; with true it runs to the end and
    // silently passes readers that were not opened. Without simulated devices it does nothing.
    const auto showCamerasBefore = [&](bool all) {
        if (!devices) return;
        for (; device < devices->size() && (all || !(*devices)[device].reader); ++device) {
            const DeviceFacts& camera = (*devices)[device];
            if (camera.reader) continue;
            // A simulated reader whose USB id is no reader's: the library does not count it.
            const bool stray = camera.describedAsReader;
            // One object per line, with the same keys for cameras and strays; "kind" tells them
            // apart from the reader lines.
            if (globals.json) {
                std::cout << JsonObject()
                                 .add("kind", stray ? "unknown" : "camera")
                                 .add("friendly_name", camera.friendlyName)
                                 .add("usb_id", camera.usbId)
                                 .add("instance", camera.instance)
                                 .str()
                          << "\n";
            } else {
                std::cout << "-  " << printable(camera.friendlyName) << "  " << camera.usbId << "  "
                          << printable(camera.instance)
                          << (stray ? "  not a reader's USB id, so not a reader to the library\n"
                                    : "  camera, not a reader\n");
            }
        }
    };
    for (int index = 0; index <= kMaxReaderIndex; ++index) {
        std::optional<Reader> reader = Reader::tryOpen(index);
        if (!reader) break;
        if (attached < 0) attached = reader->readerCount();
        // Has to come before the facts are taken: it leaves `device` on the next reader, so that
        // the entry used below belongs to this index and the cameras appear in their place in the
        // system's order.
        showCamerasBefore(false);
        std::optional<DeviceFacts> facts;
        // Pairs by order alone: the nth reader among the devices is taken to be index n. The
        // increment consumes the entry; without it the next reader would get the same facts.
        if (devices && device < devices->size()) facts = (*devices)[device++];
        const bool verifies = reader->readInfoBlock().has_value();
        const std::optional<bool> password = passwordSet(*reader);
        const std::string name = reader->friendlyName();
        if (globals.json) {
            JsonObject line;
            line.add("kind", "reader").add("index", index).add("friendly_name", name);
            if (facts) {
                line.add("usb_id", facts->usbId).add("instance", facts->instance);
            } else {
                line.addNull("usb_id").addNull("instance");
            }
            line.add("block_verifies", verifies);
            // Null stands for unknown, so a reader whose capture cannot start is not reported as
            // having no password.
            if (password) line.add("password_set", *password);
            else line.addNull("password_set");
            std::cout << line.str() << "\n";
        } else {
            std::cout << index << "  " << printable(name) << "  " << (facts ? facts->usbId : "-") << "  "
                      << (facts ? printable(facts->instance) : "-") << "  "
                      << (verifies ? "block verifies" : "block does not verify") << ", "
                      << (!password ? "password unknown" : *password ? "password set" : "no password") << "\n";
        }
        // Closed explicitly so that an error in closing becomes a Failure with a message.
        reader->close();
        ++opened;
    }
    // Shows what follows the last opened reader, or the whole list of cameras when no reader
    // opened.
    showCamerasBefore(true);
    std::cout.flush();
    if (opened == 0) throw Failure("no reader attached, or none could be opened");
    // With 3 attached and only index 0 open, `opened` is 1, which is also the index that failed,
    // so the message names reader 1. When every index up to kMaxReaderIndex has opened, further
    // readers are no error, as there is no index left to try.
    if (attached > opened && opened <= kMaxReaderIndex) {
        throw Failure(std::to_string(attached) + " readers are attached, but reader " + std::to_string(opened) +
                      " could not be opened");
    }
    return kExitOk;
}

// Shows everything that can be read even if the information block does not verify, and only then
// fails, so that a user with a damaged block still gets the rest. Scripts get the same through
// "block_verifies" and the exit code.
int showInfo(const GlobalOptions& globals) {
    Reader reader(globals.reader);
    const int count = reader.readerCount();
    const bool verifiedAtOpen = reader.blockVerifiedAtOpen();
    std::string why;
    // The block, the text and the header bytes are read before the first line is printed, so the
    // report is not interrupted by device reads.
    const std::optional<InfoBlockBytes> block = reader.readInfoBlock(&why);
    const std::optional<std::string> text = reader.text();
    const std::array<std::uint8_t, 4> header = reader.headerBytes();
    const int width = reader.imageWidth();
    const int height = reader.imageHeight();
    const int resolution = reader.resolution();
    const std::optional<DeviceFacts> facts = readerFacts(reader.index());

    if (globals.json) {
        JsonObject line;
        line.add("index", reader.index()).add("friendly_name", reader.friendlyName());
        if (facts) {
            line.add("usb_id", facts->usbId).add("instance", facts->instance);
        } else {
            line.addNull("usb_id").addNull("instance");
        }
        line.add("attached_readers", count)
            .add("image_width", width)
            .add("image_height", height)
            .add("dpi", resolution)
            .add("block_verifies", block.has_value());
        // The key is present in either case, with null for a block that does not verify; the same
        // holds for the text below.
        if (block) line.addRaw("block", infoBlockJson(*block));
        else line.addNull("block");
        if (text) line.add("text", *text);
        else line.addNull("text");
        line.addBytes("bytes_3_6", std::vector<std::uint8_t>(header.begin(), header.end()));
        std::cout << line.str() << "\n";
    } else {
        std::cout << reader.label() << ": " << printable(reader.friendlyName()) << "\n";
        if (facts) std::cout << "USB id: " << facts->usbId << ", instance " << printable(facts->instance) << "\n";
        std::cout << "attached readers: " << count << "\n";
        std::cout << "images: " << width << " x " << height << ", " << resolution << " dpi\n";
        if (block) {
            std::cout << "information block: verified (checksum holds)\n" << describeInfoBlock(*block, "  ");
        } else {
            std::cout << "information block: does not verify: " << why;
            if (verboseMessages()) std::cout << "; status at open: " << (verifiedAtOpen ? "30" : "-1");
            std::cout << "\n";
        }
        if (text) {
            std::cout << "text: \"" << printable(*text) << "\"\n";
        } else {
            std::cout << "text: (could not be read)\n";
        }
        std::cout << "bytes 3-6: " << hexBytes(header.data(), header.size()) << "\n";
    }
    std::cout.flush();
    // Closed before the failure below is thrown. label() may still be used then, because it needs
    // only the stored index.
    reader.close();
    if (!block) throw Failure("the information block of " + reader.label() + " does not verify");
    return kExitOk;
}

// A simulated reader without persist forgets writes when the process ends.
void noteIfWritesEnd(const Reader& reader) {
    // Called after the write has succeeded, and writes to stderr, so that the note does not mix
    // with output that a script reads.
    if (writesEndWithProcess(reader.index())) {
        std::fprintf(stderr,
                     "ftscan: note: %s is simulated without persist: the change ends with this process (give its "
                     "profile memory = FILE and persist = true to keep it)\n",
                     reader.label().c_str());
    }
}

// Changes the given words and keeps the others: reads the verified block, applies the settings to
// the copy in memory, writes the whole block and reads it back. A bad setting throws before the
// write, so the reader keeps its old block.
int setBlockWords(const GlobalOptions& globals, const std::vector<std::string>& settings, bool fromZero) {
    Reader reader(globals.reader);
    // All zeros is the starting point for --from-zero. That path does not read the old block, so
    // it also works on a reader whose block does not verify.
    InfoBlockBytes block{};
    if (!fromZero) {
        std::string why;
        const std::optional<InfoBlockBytes> current = reader.readInfoBlock(&why);
        if (!current) {
            throw Failure("cannot read the information block of " + reader.label() + ": " + why +
                          "; start from zeros with --from-zero, or write a whole block with block write");
        }
        block = *current;
    }
    try {
        applyBlockSettings(block, settings);
    } catch (const Failure& failure) {
        // Thrown again with the usage exit code, because the settings come from the command line.
        throw Failure(failure.what(), kExitUsage);
    }
    reader.writeInfoBlock(block);
    // Reading back finds two kinds of fault: requireInfoBlock throws if the stored block does not
    // verify, and the comparison catches one that verifies but holds other words.
    const InfoBlockBytes stored = reader.requireInfoBlock();
    if (stored != block) throw Failure("the information block read back from " + reader.label() + " differs");
    std::cout << "information block of " << reader.label() << " written:\n" << describeInfoBlock(stored, "  ");
    std::cout.flush();
    noteIfWritesEnd(reader);
    reader.close();
    return kExitOk;
}

// Checks the size and checksum of the file before the reader is opened, so a wrong file never
// reaches the device.
int writeBlockFile(const GlobalOptions& globals, const std::string& path) {
    const std::vector<std::uint8_t> bytes = readWholeFile(path, kInfoBlockBytes);
    // Longer files arrive here as 31 bytes because of the read limit, so their true size is not
    // known and the message says "more than 30".
    if (bytes.size() != kInfoBlockBytes) {
        throw Failure(path + " holds " + std::string(bytes.size() > kInfoBlockBytes ? "more than 30" : std::to_string(bytes.size())) +
                      " bytes; an information block is exactly 30");
    }
    InfoBlockBytes block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    // The checksum is not corrected here: a mismatch more likely means a wrong or damaged file,
    // and the message gives both values for comparison.
    if (!checksumHolds(block)) {
        throw Failure(path + " does not verify: word 14 (the checksum) is " +
                      std::to_string(blockWord(block, kChecksumWord)) + ", words 0 to 13 give " +
                      std::to_string(expectedChecksum(block)));
    }
    Reader reader(globals.reader);
    reader.writeInfoBlock(block);
    std::cout << "information block of " << reader.label() << " written from " << path << "\n";
    std::cout.flush();
    noteIfWritesEnd(reader);
    reader.close();
    return kExitOk;
}

// Only a block that verifies is shown or saved, so a file written here passes the checksum test of
// writeBlockFile.
int readBlock(const GlobalOptions& globals, const std::string& path) {
    Reader reader(globals.reader);
    const InfoBlockBytes block = reader.requireInfoBlock();
    // A path takes precedence over JSON: the file gets the 30 raw bytes and nothing is printed.
    if (globals.json && path.empty()) {
        std::cout << JsonObject()
                         .addBytes("bytes", std::vector<std::uint8_t>(block.begin(), block.end()))
                         .addRaw("block", infoBlockJson(block))
                         .str()
                  << "\n";
    } else if (path.empty()) {
        std::cout << hexDump(0, std::vector<std::uint8_t>(block.begin(), block.end()));
    } else {
        writeWholeFile(path, std::vector<std::uint8_t>(block.begin(), block.end()));
    }
    std::cout.flush();
    reader.close();
    return kExitOk;
}

int setText(const GlobalOptions& globals, const std::string& text) {
    // Counts bytes, not characters: in UTF-8 a letter such as "é" takes two of the 40. Checked
    // before the reader is opened.
    if (text.size() > kTextBytes) {
        throw Failure("the text is " + std::to_string(text.size()) + " bytes long; at most 40 fit", kExitUsage);
    }
    Reader reader(globals.reader);
    reader.writeText(text);  // the rest padded with NULs
    std::cout << "text of " << reader.label() << " written (" << text.size() << " bytes)\n";
    std::cout.flush();
    noteIfWritesEnd(reader);
    reader.close();
    return kExitOk;
}

// Checks the address, the length and then both together before opening the reader, so that
// mistakes in the arguments are reported even when none is attached.
int readMemory(const GlobalOptions& globals, const std::string& addressText, const std::string& lengthText,
               const std::string& path) {
    const std::uint32_t address = generalAddress(addressText);
    const std::optional<std::int64_t> length = parseInteger(lengthText);
    // Bounds the value so that the casts below lose nothing. A length of 0 passes here and is
    // refused by checkRange with a clearer message.
    if (!length || *length < 0 || *length > kAddressSpace) {
        throw Failure("LEN '" + lengthText + "' is not a byte count", kExitUsage);
    }
    checkRange(address, static_cast<std::size_t>(*length));
    Reader reader(globals.reader);
    const std::vector<std::uint8_t> bytes = reader.readGeneral(address, static_cast<std::uint32_t>(*length));
    if (globals.json && path.empty()) {
        std::cout << JsonObject().add("address", static_cast<std::int64_t>(address)).addBytes("bytes", bytes).str()
                  << "\n";
    } else if (path.empty()) {
        std::cout << hexDump(address, bytes);
    } else {
        writeWholeFile(path, bytes);
    }
    std::cout.flush();
    reader.close();
    return kExitOk;
}

// Gathers all the bytes and checks their range before the reader is opened. Unlike setBlockWords
// it does not read them back.
int writeMemory(const GlobalOptions& globals, const std::string& addressText, const std::vector<std::string>& hex,
                const std::string& path) {
    const std::uint32_t address = generalAddress(addressText);
    if (!hex.empty() && !path.empty()) throw Failure("give the bytes either as HEX or with --from, not both", kExitUsage);
    std::vector<std::uint8_t> bytes;
    if (!path.empty()) {
        // The limit is the whole address space, and the area starts at 200, so a file that reaches
        // the limit is always refused by checkRange.
        bytes = readWholeFile(path, kAddressSpace);
    } else {
        try {
            bytes = parseHexBytes(hex);
        } catch (const Failure& failure) {
            throw Failure(failure.what(), kExitUsage);
        }
    }
    // Also catches an empty file, which gives the "nothing to do" message instead of a write of no
    // bytes.
    checkRange(address, bytes.size());
    Reader reader(globals.reader);
    reader.writeGeneral(address, bytes);
    std::cout << bytes.size() << " bytes written to " << reader.label() << " from address " << address << "\n";
    std::cout.flush();
    noteIfWritesEnd(reader);
    reader.close();
    return kExitOk;
}

}  // namespace ftscan
