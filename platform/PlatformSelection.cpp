// Which backend the library uses: the simulated reader when
// FTREADER_SIMULATOR names one, else the native backend of this build.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Platform.h"
#include "platform/sim/Simulator.h"

namespace ftreader::platform {

namespace {

struct Selection {
    std::mutex mutex;
    Ref<Platform> override;
    // The simulator stays loaded while the variable keeps its value, so that
    // its readers' memory lasts across opens within the process.
    std::string simulatorValue;
    Ref<Platform> simulator;
    Ref<Platform> native;
};

Selection& selection() {
    static Selection* instance = new Selection();  // outlives every static handle
    return *instance;
}

}  // namespace

Ref<Platform> currentPlatform() {
    Selection& s = selection();
    std::lock_guard lock(s.mutex);
    if (s.override) {
        return s.override;
    }
    const char* value = std::getenv("FTREADER_SIMULATOR");
    if (value != nullptr && *value != '\0') {
        if (!s.simulator || s.simulatorValue != value) {
            std::string error;
            s.simulator = sim::loadSimulator(value, error);
            s.simulatorValue = value;
            if (!s.simulator) {
                std::fprintf(stderr, "ftreader: %s\n", error.c_str());
                s.simulatorValue.clear();
                return nullptr;
            }
        }
        return s.simulator;
    }
    if (!s.native) {
        s.native = createNativePlatform();
    }
    return s.native;
}

void setPlatformOverride(Ref<Platform> platform) {
    Selection& s = selection();
    std::lock_guard lock(s.mutex);
    s.override = std::move(platform);
}

}  // namespace ftreader::platform
