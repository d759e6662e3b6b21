// password set and password change.
#include <cstdio>
#include <iostream>

#include "Commands.h"
#include "Failure.h"
#include "PasswordInput.h"
#include "Reader.h"
#include "SimulatorInfo.h"

namespace ftscan {

namespace {

constexpr std::size_t kDevicePasswordLength = 6;

// Counts bytes, not characters: a letter outside ASCII takes several bytes in UTF-8 and fails the
// range test below, whether char is signed or not.
void checkNewPassword(const Secret& password) {
    bool printable = password.size() == kDevicePasswordLength;
    for (const char c : password.text()) printable = printable && c >= 0x20 && c < 0x7F;
    if (!printable) {
        throw Failure("the new password must be exactly 6 characters (printable ASCII: letters, digits, signs)",
                      kExitUsage);
    }
}

}  // namespace

// Tries a password on the reader and reports whether it is accepted. The state is asked first, so
// the user is not prompted when no password is needed.
int setCommPassword(const GlobalOptions& globals, bool fromStdin) {
    Reader reader(globals.reader);
    if (reader.passwordAccepted()) {
        // The reader holds the library's default password: anything presented starts capture.
        std::cout << reader.label() << " needs no password: capture starts without one\n";
        std::cout.flush();
        reader.close();
        return kExitOk;
    }
    PasswordSource source(fromStdin);
    const Secret password = source.next("password of " + reader.label() + ": ", "password");
    reader.presentCommPassword(password);
    // The outcome is read back from the reader after presenting; a refusal ends the command as a
    // Failure.
    if (!reader.passwordAccepted()) throw Failure(reader.label() + " refused the password");
    std::cout << reader.label() << " accepts the password: capture starts with it (give it to capture with "
              << "--password-stdin or --ask-password)\n";
    // The result is written out before close(), so that it is already visible whatever happens
    // while closing.
    std::cout.flush();
    reader.close();
    return kExitOk;
}

// The passwords are taken in a fixed order, old then new. From standard input that is two lines;
// the terminal asks for a third, the repetition, because typing there is not echoed.
int changePassword(const GlobalOptions& globals, bool fromStdin) {
    Reader reader(globals.reader);
    PasswordSource source(fromStdin);
    const Secret oldPassword = source.next("old password of " + reader.label() + ": ", "old password");
    const Secret newPassword = source.next("new password (6 characters): ", "new password");
    // Checked before the repetition is asked for and before the reader is touched, so a bad length
    // costs no second typing and changes nothing.
    checkNewPassword(newPassword);
    if (!fromStdin) {
        const Secret again = source.next("new password again: ", "repeated new password");
        if (again.text() != newPassword.text()) throw Failure("the two new passwords differ; nothing was changed");
    }
    try {
        reader.reader().changePassword(oldPassword.text(), newPassword.text());
    } catch (const ft::Error& error) {
        // The library's error is rethrown as a Failure that names the reader.
        throw Failure("cannot change the password of " + reader.label() + ": " + errorWords(error));
    }
    std::cout << "password of " << reader.label() << " changed; it applies from the next time the reader is opened\n";
    std::cout.flush();
    // The change succeeded, so this is a note on standard error and the exit code stays kExitOk.
    if (writesEndWithProcess(reader.index())) {
        std::fprintf(stderr,
                     "ftscan: note: %s is simulated without persist: the change ends with this process (give its "
                     "profile memory = FILE and persist = true to keep it)\n",
                     reader.label().c_str());
    }
    reader.close();
    return kExitOk;
}

}  // namespace ftscan
