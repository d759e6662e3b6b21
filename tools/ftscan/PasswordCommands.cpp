// password set and password change.
#include <iostream>

#include "Commands.h"
#include "Failure.h"
#include "PasswordInput.h"
#include "Reader.h"
#include "ResultWords.h"

namespace ftscan {

namespace {

constexpr std::size_t kDevicePasswordLength = 6;

// Whether capture starts with the comm password the handle holds: a start
// and an immediate stop, with nothing delivered.
bool captureStarts(const Reader& reader) {
    const std::int32_t result = FT_BeginCapture(reader.handle(), nullptr, nullptr);
    if (result == -1) return false;
    if (!succeeded(Call::beginCapture, result)) {
        throw Failure("cannot start capture on " + reader.label() + ": " + resultWords(Call::beginCapture, result));
    }
    const std::int32_t stopped = FT_StopCapture(reader.handle());
    if (!succeeded(Call::stopCapture, stopped)) {
        throw Failure("cannot stop capture on " + reader.label() + ": " + resultWords(Call::stopCapture, stopped));
    }
    return true;
}

void checkNewPassword(const Secret& password) {
    bool printable = password.size() == kDevicePasswordLength;
    for (const char c : password.text()) printable = printable && c >= 0x20 && c < 0x7F;
    if (!printable) {
        throw Failure("the new password must be exactly 6 characters (printable ASCII: letters, digits, signs)",
                      kExitUsage);
    }
}

}  // namespace

int setCommPassword(const GlobalOptions& globals, bool fromStdin) {
    Reader reader(globals.reader);
    if (captureStarts(reader)) {
        // The reader holds the library's default password: anything presented starts capture.
        std::cout << reader.label() << " needs no password: capture starts without one\n";
        std::cout.flush();
        reader.close();
        return kExitOk;
    }
    PasswordSource source(fromStdin);
    const Secret password = source.next("password of " + reader.label() + ": ", "password");
    reader.presentCommPassword(password);
    if (!captureStarts(reader)) throw Failure(reader.label() + " refused the password");
    std::cout << reader.label() << " accepts the password: capture starts with it (give it to capture with "
              << "--password-stdin or --ask-password)\n";
    std::cout.flush();
    reader.close();
    return kExitOk;
}

int changePassword(const GlobalOptions& globals, bool fromStdin) {
    Reader reader(globals.reader);
    PasswordSource source(fromStdin);
    const Secret oldPassword = source.next("old password of " + reader.label() + ": ", "old password");
    const Secret newPassword = source.next("new password (6 characters): ", "new password");
    checkNewPassword(newPassword);
    if (!fromStdin) {
        const Secret again = source.next("new password again: ", "repeated new password");
        if (again.text() != newPassword.text()) throw Failure("the two new passwords differ; nothing was changed");
    }
    const std::int32_t result = FT_ModifyPassword(reader.handle(), oldPassword.c_str(), newPassword.c_str());
    if (!succeeded(Call::modifyPassword, result)) {
        throw Failure("cannot change the password of " + reader.label() + ": " +
                      resultWords(Call::modifyPassword, result));
    }
    std::cout << "password of " << reader.label() << " changed; it applies from the next time the reader is opened\n";
    std::cout.flush();
    reader.close();
    return kExitOk;
}

}  // namespace ftscan
