// Which backend the library uses: the simulated reader when
// FTREADER_SIMULATOR names one (in builds with the simulator), else the
// native backend of this build.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Backend.h"

namespace ftreader::platform {

#if FTREADER_WITH_SIMULATOR
// Defined by the simulator (platform/sim/).
std::shared_ptr<Backend> loadSimulatedBackend(std::string_view value, std::string& error);
#endif

namespace {

struct Selection {
    std::mutex mutex;
    std::shared_ptr<Backend> override;
    // The simulator stays loaded while the variable keeps its value, so that
    // its readers' memory lasts across opens within the process.
    std::string simulatorValue;
    std::shared_ptr<Backend> simulator;
    std::shared_ptr<Backend> native;
};

Selection& selection() {
    static Selection* instance = new Selection();  // outlives every static handle
    return *instance;
}

}  // namespace

std::shared_ptr<Backend> currentBackend() {
    Selection& s = selection();
    std::lock_guard lock(s.mutex);
    if (s.override) {
        return s.override;
    }
#if FTREADER_WITH_SIMULATOR
    const char* value = std::getenv("FTREADER_SIMULATOR");
    if (value != nullptr && *value != '\0') {
        if (!s.simulator || s.simulatorValue != value) {
            std::string error;
            s.simulator = loadSimulatedBackend(value, error);
            s.simulatorValue = value;
            if (!s.simulator) {
                std::fprintf(stderr, "ftreader: %s\n", error.c_str());
                s.simulatorValue.clear();
                return nullptr;
            }
        }
        return s.simulator;
    }
#endif
    if (!s.native) {
        s.native = createNativeBackend();
    }
    return s.native;
}

void setBackendOverride(std::shared_ptr<Backend> backend) {
    Selection& s = selection();
    std::lock_guard lock(s.mutex);
    s.override = std::move(backend);
}

}  // namespace ftreader::platform
