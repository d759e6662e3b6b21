/*
 * Wraps an opened ft::Reader so that commands see Failure messages that name the reader, or an
 * empty optional where a failed read is an ordinary outcome. A reader is chosen by index or by
 * name; a name is first resolved to an index over the attached readers, and the index is then
 * opened. After that, each method passes its call on to the same reader_ and catches ft::Error,
 * whose text errorWords shortens unless messages are verbose. The index is kept beside the handle
 * only to name the reader in messages and to look up facts about it.
 */
#include "Reader.h"

#include <cstdlib>
#include <cstring>

#include "Failure.h"
#include "ResultWords.h"
#include "SimulatorInfo.h"

namespace ftscan {

namespace {

// Changes ASCII letters only and does not depend on the locale. Other bytes, such as those of
// UTF-8 letters, stay as they are, so they must match exactly.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The index that --reader gives; Failure for a name that no reader has.
int readerIndex(const std::string& choice) {
    // A choice made of digits alone is taken as an index and never compared with names, so a
    // reader whose friendly name is a number has to be chosen by index or instance.
    if (!choice.empty() && choice.find_first_not_of("0123456789") == std::string::npos) {
        // The length is tested first, so that std::stoi never sees a number too long for an int.
        // It also refuses padded forms such as "007", while "07" is read as 7.
        if (choice.size() > 2 || std::stoi(choice) > kMaxReaderIndex) {
            throw Failure("--reader " + choice + ": an index goes from 0 to " + std::to_string(kMaxReaderIndex),
                          kExitUsage);
        }
        return std::stoi(choice);
    }
    if (choice.empty()) throw Failure("--reader needs an index, a friendly name or an instance", kExitUsage);
    // The whole list is gone through even after a match: two readers of the same model can share a
    // friendly name, and taking the first would silently pick one of them. `names` collects the
    // list for both error messages.
    std::vector<int> matches;
    std::string names;
    for (const ft::ReaderEntry& entry : ft::readers()) {
        const std::optional<std::string> instance = readerInstance(entry.index);
        // One test for name and instance together, so a reader that matches by both is counted
        // once.
        if (lower(entry.name) == lower(choice) || (instance && lower(*instance) == lower(choice))) {
            matches.push_back(entry.index);
        }
        names += (names.empty() ? "" : ", ") + std::to_string(entry.index) + " '" + entry.name + "'";
    }
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
        throw Failure("no attached reader is named '" + choice + "'" +
                      (names.empty() ? std::string(" (none is attached)") : " (attached: " + names + ")"));
    }
    throw Failure(std::to_string(matches.size()) + " readers are named '" + choice + "': choose one by index (" +
                  names + ")");
}

// Stands apart from the constructor so that the error can be translated inside the member
// initialiser.
ft::Reader openOrFail(int index) {
    try {
        return ft::Reader::open(index);
    } catch (const ft::Error&) {
        throw Failure("cannot open reader " + std::to_string(index) + ": no reader attached or it could not be opened");
    }
}

}  // namespace

std::string errorWords(const ft::Error& error) {
    std::string what = error.what();
    const std::string call = error.call();
    if (!verboseMessages() && !call.empty()) {
        // Rebuilds the ending that names the library call and its result, and cuts it off only if
        // the text really ends that way. If the wording differs, the message stays whole.
        const std::string suffix = " (" + call + " gave " + std::to_string(error.result()) + ")";
        if (what.size() >= suffix.size() && what.compare(what.size() - suffix.size(), suffix.size(), suffix) == 0) {
            what.erase(what.size() - suffix.size());
        }
    }
    return what;
}

Reader::Reader(int index) : reader_(openOrFail(index)), index_(index) {}

// Resolves the choice first and opens afterwards, so a bad index or an ambiguous name fails before
// any reader is opened here.
Reader::Reader(const std::string& choice) : Reader(readerIndex(choice)) {}

// Opens through ft::Reader directly instead of the public constructor, because a missing reader is
// how a listing finds its end and not an error.
std::optional<Reader> Reader::tryOpen(int index) {
    try {
        return Reader(ft::Reader::open(index), index);
    } catch (const ft::Error&) {
        return std::nullopt;
    }
}

std::string Reader::label() const { return "reader " + std::to_string(index_); }

void Reader::close() {
    try {
        reader_.close();
    } catch (const ft::Error& error) {
        throw Failure("cannot close " + label() + ": " + errorWords(error));
    }
}

void Reader::presentCommPassword(const Secret& password) {
    try {
        reader_.setPassword(password.text());
    } catch (const ft::Error& error) {
        // An invalid argument is the user's input, so it gets the usage exit code; other errors
        // count as failures of the reader.
        throw Failure(errorWords(error), error.code() == ft::Errc::invalidArgument ? kExitUsage : kExitFailure);
    }
}

// False means that the password was refused. When capture fails to start for another reason this
// throws, so callers can tell the two apart, as passwordSet does.
bool Reader::passwordAccepted() {
    try {
        return reader_.passwordAccepted();
    } catch (const ft::Error& error) {
        throw Failure("cannot start capture on " + label() + ": " + errorWords(error));
    }
}

// Drops the reason for the failure; the text is extra information that a caller can do without.
std::optional<std::string> Reader::text() const {
    try {
        return reader_.text();
    } catch (const ft::Error&) {
        return std::nullopt;
    }
}

std::optional<InfoBlockBytes> Reader::readInfoBlock(std::string* why) const {
    try {
        return reader_.infoBlock().bytes;
    } catch (const ft::Error& error) {
        // `why` is written only on failure. On success it keeps its old content, so look at it
        // only when the result is empty.
        if (why != nullptr) *why = errorWords(error);
        return std::nullopt;
    }
}

// For callers that cannot go on without a verified block; readInfoBlock is for those that report
// the fault and continue.
InfoBlockBytes Reader::requireInfoBlock() const {
    std::string why;
    const std::optional<InfoBlockBytes> block = readInfoBlock(&why);
    if (!block) throw Failure("cannot read the information block of " + label() + ": " + why);
    return *block;
}

void Reader::writeInfoBlock(const InfoBlockBytes& bytes) {
    ft::InfoBlock block;
    block.bytes = bytes;
    try {
        reader_.writeInfoBlock(block);
    } catch (const ft::Error& error) {
        throw Failure("cannot write the information block of " + label() + ": " + errorWords(error));
    }
}

void Reader::writeText(const std::string& text) {
    try {
        reader_.writeText(text);
    } catch (const ft::Error& error) {
        throw Failure("cannot write the text of " + label() + ": " + errorWords(error));
    }
}

// The range is not checked here; generalAddress and checkRange in the commands do that before the
// call.
std::vector<std::uint8_t> Reader::readGeneral(std::uint32_t address, std::uint32_t length) const {
    try {
        return reader_.readMemory(address, length);
    } catch (const ft::Error& error) {
        throw Failure("cannot read " + label() + ": " + errorWords(error));
    }
}

void Reader::writeGeneral(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    try {
        reader_.writeMemory(address, bytes);
    } catch (const ft::Error& error) {
        throw Failure("cannot write to " + label() + ": " + errorWords(error));
    }
}

}  // namespace ftscan
