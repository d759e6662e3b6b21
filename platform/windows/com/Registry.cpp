// Registry keys below HKEY_LOCAL_MACHINE, where the camera driver keeps its
// settings.

#include <string>

#include "platform/windows/com/ComObjects.h"

namespace ftreader::platform::windows::com {
namespace {

class WindowsRegistryKey final : public RegistryKey {
public:
    // Takes over the open key, which the destructor closes. Copying is deleted because two owners
    // would close it twice.
    explicit WindowsRegistryKey(HKEY key) : key_(key) {}
    WindowsRegistryKey(const WindowsRegistryKey&) = delete;
    WindowsRegistryKey& operator=(const WindowsRegistryKey&) = delete;
    ~WindowsRegistryKey() override { RegCloseKey(key_); }

    // The registry does not promise a terminator: one is added when the
    // stored text lacks it, so the caller always gets a terminated text.
    Result queryText(std::string_view valueName, char* buffer, std::uint32_t* size) override {
        if (!size) return E_POINTER;
        // A string_view need not end in a terminator, and the registry call needs one.
        const std::string name(valueName);
        DWORD type = REG_NONE;
        // Without a buffer the query only reports the stored size, and still succeeds.
        DWORD stored = buffer ? *size : 0;
        const LONG error =
            RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &stored);
        // ERROR_MORE_DATA goes on, since the type is known by then and the size needed is worked
        // out below.
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return fromWin32(error);
        if (type != REG_SZ && type != REG_EXPAND_SZ) return fromWin32(ERROR_INVALID_DATATYPE);
        if (error == ERROR_MORE_DATA || !buffer) {
            // The size needed depends on whether the stored text ends in a terminator.
            std::string whole(stored, '\0');
            // The whole text is read to see its last byte: "abc" stored as 3 bytes needs 4, while
            // 4 bytes with the terminator need just 4.
            DWORD wholeSize = stored;
            const LONG again = RegQueryValueExA(key_, name.c_str(), nullptr, &type,
                                                reinterpret_cast<BYTE*>(whole.data()), &wholeSize);
            if (again != ERROR_SUCCESS) return fromWin32(again);
            *size = wholeSize > 0 && whole[wholeSize - 1] == '\0' ? wholeSize : wholeSize + 1;
            // A call without a buffer is a size query and succeeds; a buffer that is too small
            // gets the error along with the size.
            return buffer ? fromWin32(ERROR_MORE_DATA) : kOk;
        }
        const bool terminated = stored > 0 && buffer[stored - 1] == '\0';
        if (!terminated) {
            // The text fitted but its terminator does not: "abc" in a 3-byte buffer asks for 4.
            if (stored >= *size) {
                *size = stored + 1;
                return fromWin32(ERROR_MORE_DATA);
            }
            // In an 8-byte buffer the unterminated "abc" gets its terminator at index 3, and the
            // size returned is 4.
            buffer[stored++] = '\0';
        }
        *size = stored;
        return kOk;
    }

    Result setDword(std::string_view valueName, std::uint32_t value) override {
        const std::string name(valueName);
        const DWORD data = value;
        return fromWin32(RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                        sizeof data));
    }

private:
    HKEY key_;
};

}  // namespace

Result openWindowsMachineKey(std::string_view path, KeyAccess access, Ref<RegistryKey>& out) {
    const std::string subKey(path);
    HKEY key = nullptr;
    // Windows normally grants full access below HKEY_LOCAL_MACHINE only to elevated processes, so
    // reading asks for no more than KEY_READ.
    const REGSAM rights = access == KeyAccess::read ? KEY_READ : KEY_ALL_ACCESS;
    const LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, rights, &key);
    if (error != ERROR_SUCCESS) return fromWin32(error);
    out = std::make_shared<WindowsRegistryKey>(key);
    return kOk;
}

}  // namespace ftreader::platform::windows::com
