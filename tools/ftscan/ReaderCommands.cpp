// list, info, and the commands that write the reader's memory: block, text
// and memory.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "Commands.h"
#include "Failure.h"
#include "InfoBlock.h"
#include "Numbers.h"
#include "Reader.h"
#include "ResultWords.h"

namespace ftscan {

namespace {

constexpr std::uint32_t kGeneralAreaStart = 200;
constexpr std::uint32_t kAddressSpace = 65536;
constexpr std::size_t kTextBytes = 40;

std::vector<std::uint8_t> readWholeFile(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path);
    std::vector<std::uint8_t> bytes;
    char c = 0;
    while (bytes.size() <= limit && in.get(c)) bytes.push_back(static_cast<std::uint8_t>(c));
    if (in.bad()) throw Failure("cannot read " + path);
    return bytes;
}

void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::remove(path.c_str());
        throw Failure("cannot write " + path);
    }
}

// A start address in the general area, from "ADDR" as given.
std::uint32_t generalAddress(const std::string& text) {
    const std::optional<std::int64_t> value = parseInteger(text);
    if (!value || *value < 0 || *value >= kAddressSpace) {
        throw Failure("ADDR '" + text + "' is not an address from 200 to 65535", kExitUsage);
    }
    if (*value < kGeneralAreaStart) {
        throw Failure("address " + text + " lies below 200: the first 200 addresses hold the reader's own data "
                      "(use block, text or password for them)",
                      kExitUsage);
    }
    return static_cast<std::uint32_t>(*value);
}

void checkRange(std::uint32_t address, std::size_t length) {
    if (length == 0) throw Failure("nothing to do: the length is 0", kExitUsage);
    if (address + length > kAddressSpace) {
        throw Failure(std::to_string(length) + " bytes from address " + std::to_string(address) +
                          " run past address 65535 (at most " + std::to_string(kAddressSpace - address) + " fit)",
                      kExitUsage);
    }
}

}  // namespace

int listReaders() {
    int opened = 0;
    int attached = -1;
    for (int index = 0; index <= kMaxReaderIndex; ++index) {
        std::optional<Reader> reader = Reader::tryOpen(index);
        if (!reader) break;
        if (attached < 0) attached = reader->readerCount();
        std::cout << index << "  " << printable(reader->friendlyName()) << "\n";
        reader->close();
        ++opened;
    }
    std::cout.flush();
    if (opened == 0) throw Failure("no reader attached, or none could be opened");
    if (attached > opened && opened <= kMaxReaderIndex) {
        throw Failure(std::to_string(attached) + " readers are attached, but reader " + std::to_string(opened) +
                      " could not be opened");
    }
    return kExitOk;
}

int showInfo(int index) {
    Reader reader(index);
    const std::string count = reader.infoText(FT_INFO_READER_COUNT, 12);
    const std::string statusAtOpen = reader.infoText(FT_INFO_BLOCK_STATUS, 12);
    std::int32_t result = 0;
    const std::optional<InfoBlockBytes> block = reader.readInfoBlock(&result);
    const std::optional<std::string> text = reader.text();
    const std::array<std::uint8_t, 4> header = reader.headerBytes();

    std::cout << reader.label() << ": " << printable(reader.friendlyName()) << "\n";
    std::cout << "attached readers: " << count << "\n";
    std::cout << "images: " << reader.infoText(FT_INFO_IMAGE_WIDTH, 12) << " x "
              << reader.infoText(FT_INFO_IMAGE_HEIGHT, 12) << ", " << reader.infoText(FT_INFO_RESOLUTION, 12)
              << " dpi\n";
    if (block) {
        std::cout << "information block: verified (checksum holds)\n" << describeInfoBlock(*block, "  ");
    } else {
        std::cout << "information block: does not verify (" << resultWords(Call::readInfoBlock, result)
                  << "; status at open: " << statusAtOpen << ")\n";
    }
    if (text) {
        std::cout << "text: \"" << printable(*text) << "\"\n";
    } else {
        std::cout << "text: (could not be read)\n";
    }
    std::cout << "bytes 3-6: " << hexBytes(header.data(), header.size()) << "\n";
    std::cout.flush();
    reader.close();
    if (!block) throw Failure("the information block of " + reader.label() + " does not verify");
    return kExitOk;
}

int setBlockWords(int index, const std::vector<std::string>& settings, bool fromZero) {
    Reader reader(index);
    InfoBlockBytes block{};
    if (!fromZero) {
        std::int32_t result = 0;
        const std::optional<InfoBlockBytes> current = reader.readInfoBlock(&result);
        if (!current) {
            throw Failure("cannot read the information block of " + reader.label() + ": " +
                          resultWords(Call::readInfoBlock, result) +
                          "; start from zeros with --from-zero, or write a whole block with block write");
        }
        block = *current;
    }
    try {
        applyBlockSettings(block, settings);
    } catch (const Failure& failure) {
        throw Failure(failure.what(), kExitUsage);
    }
    reader.writeInfoBlock(block);
    const InfoBlockBytes stored = reader.requireInfoBlock();
    if (stored != block) throw Failure("the information block read back from " + reader.label() + " differs");
    std::cout << "information block of " << reader.label() << " written:\n" << describeInfoBlock(stored, "  ");
    std::cout.flush();
    reader.close();
    return kExitOk;
}

int writeBlockFile(int index, const std::string& path) {
    const std::vector<std::uint8_t> bytes = readWholeFile(path, kInfoBlockBytes);
    if (bytes.size() != kInfoBlockBytes) {
        throw Failure(path + " holds " + std::string(bytes.size() > kInfoBlockBytes ? "more than 30" : std::to_string(bytes.size())) +
                      " bytes; an information block is exactly 30");
    }
    InfoBlockBytes block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    Reader reader(index);
    try {
        reader.writeInfoBlock(block);
    } catch (const Failure& failure) {
        if (checksumHolds(block)) throw;
        throw Failure(std::string(failure.what()) + ": word 14 of " + path + " is " +
                      std::to_string(blockWord(block, kChecksumWord)) + ", words 0 to 13 give " +
                      std::to_string(expectedChecksum(block)));
    }
    std::cout << "information block of " << reader.label() << " written from " << path << "\n";
    std::cout.flush();
    reader.close();
    return kExitOk;
}

int readBlock(int index, const std::string& path) {
    Reader reader(index);
    const InfoBlockBytes block = reader.requireInfoBlock();
    if (path.empty()) {
        std::cout << hexDump(0, std::vector<std::uint8_t>(block.begin(), block.end()));
    } else {
        writeWholeFile(path, std::vector<std::uint8_t>(block.begin(), block.end()));
    }
    std::cout.flush();
    reader.close();
    return kExitOk;
}

int setText(int index, const std::string& text) {
    if (text.size() > kTextBytes) {
        throw Failure("the text is " + std::to_string(text.size()) + " bytes long; at most 40 fit", kExitUsage);
    }
    std::array<std::uint8_t, kTextBytes> area{};  // the rest padded with NULs
    std::copy(text.begin(), text.end(), area.begin());
    Reader reader(index);
    reader.writeText(area);
    std::cout << "text of " << reader.label() << " written (" << text.size() << " bytes)\n";
    std::cout.flush();
    reader.close();
    return kExitOk;
}

int readMemory(int index, const std::string& addressText, const std::string& lengthText, const std::string& path) {
    const std::uint32_t address = generalAddress(addressText);
    const std::optional<std::int64_t> length = parseInteger(lengthText);
    if (!length || *length < 0 || *length > kAddressSpace) {
        throw Failure("LEN '" + lengthText + "' is not a byte count", kExitUsage);
    }
    checkRange(address, static_cast<std::size_t>(*length));
    Reader reader(index);
    const std::vector<std::uint8_t> bytes = reader.readGeneral(address, static_cast<std::uint32_t>(*length));
    if (path.empty()) {
        std::cout << hexDump(address, bytes);
    } else {
        writeWholeFile(path, bytes);
    }
    std::cout.flush();
    reader.close();
    return kExitOk;
}

int writeMemory(int index, const std::string& addressText, const std::vector<std::string>& hex,
                const std::string& path) {
    const std::uint32_t address = generalAddress(addressText);
    if (!hex.empty() && !path.empty()) throw Failure("give the bytes either as HEX or with --from, not both", kExitUsage);
    std::vector<std::uint8_t> bytes;
    if (!path.empty()) {
        bytes = readWholeFile(path, kAddressSpace);
    } else {
        try {
            bytes = parseHexBytes(hex);
        } catch (const Failure& failure) {
            throw Failure(failure.what(), kExitUsage);
        }
    }
    checkRange(address, bytes.size());
    Reader reader(index);
    reader.writeGeneral(address, bytes);
    std::cout << bytes.size() << " bytes written to " << reader.label() << " from address " << address << "\n";
    std::cout.flush();
    reader.close();
    return kExitOk;
}

}  // namespace ftscan
