/*
 * Hands out one shared lock per reader key from a process-wide registry of weak pointers, so that
 * a lock lives only as long as somebody holds it.
 */
#include "device/DeviceLock.h"

#include <map>

namespace ftreader {

std::shared_ptr<DeviceLock> DeviceLock::forReader(const std::string& key) {
    static std::mutex* registryMutex = new std::mutex();  // outlive static hosts that close late
    static auto* locks = new std::map<std::string, std::weak_ptr<DeviceLock>>();
    std::lock_guard guard(*registryMutex);
    try {
        for (auto it = locks->begin(); it != locks->end();) {
            it = it->second.expired() ? locks->erase(it) : std::next(it);
        }
        std::weak_ptr<DeviceLock>& slot = (*locks)[key];
        // Promoting the weak pointer gives the existing lock, or null when the key is new.
        std::shared_ptr<DeviceLock> lock = slot.lock();
        if (!lock) {
            lock = std::make_shared<DeviceLock>();
            slot = lock;
        }
        return lock;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace ftreader
