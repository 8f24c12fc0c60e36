/*
 * Keeps lists of target pointers by name and passes each message to the list under its name.
 * Adding and removing take the lock exclusively, while a dispatch holds it shared for its whole
 * run, so several threads may write to one target at once. The lists hold bare pointers, so a
 * target has to be removed before its owner deletes it.
 */
#include "logging/log_target_registry.h"

#include <algorithm>
#include <mutex>

#include "logging/log_target_base.h"
#include "platform/no_destructor.h"

namespace emra {

LogTargetRegistry& LogTargetRegistry::instance() {
    // Never destroyed, like the loggers that dispatch through it.
    static platform::NoDestructor<LogTargetRegistry> registry;
    return registry.get();
}

bool LogTargetRegistry::addTarget(LogTargetBase* target) {
    if (!target) return false;
    // Runs before the lock is taken, so dispatches go on during a slow initialisation. It runs
    // again when a target already listed is added a second time.
    const bool initialized = target->initialize();
    if (!initialized) return false;
    std::unique_lock<std::shared_mutex> guard(lock_);
    auto& list = targets_[target->name()];
    // A repeated add succeeds without raising the count, so one removal still undoes it.
    if (std::find(list.begin(), list.end(), target) != list.end()) return true;
    target->addRegistration();
    list.push_back(target);
    return initialized;
}

bool LogTargetRegistry::removeTarget(LogTargetBase* target) {
    if (!target) return false;
    std::unique_lock<std::shared_mutex> guard(lock_);
    auto entry = targets_.find(target->name());
    if (entry == targets_.end()) return true;
    auto& list = entry->second;
    auto it = std::find(list.begin(), list.end(), target);
    if (it == list.end()) return false;
    bool result = true;
    // Closing happens under the exclusive lock, when no dispatch can be using the target. A failed
    // close only changes the result: the target still leaves the list.
    if (target->dropRegistration() <= 0) result = target->close();
    list.erase(it);
    if (list.empty()) targets_.erase(entry);
    return result;
}

void LogTargetRegistry::dispatch(const wchar_t* name, LogLevel level, std::wstring_view field1,
                                 std::wstring_view field2, std::wstring_view field3, std::wstring_view field4,
                                 std::string_view field5, std::string_view field6, const char* format,
                                 va_list* args) {
    if (!name) return;
    std::shared_lock<std::shared_mutex> guard(lock_);
    // The map's transparent comparison finds the name without building a std::wstring for each
    // message.
    auto entry = targets_.find(std::wstring_view(name));
    if (entry == targets_.end()) return;
    for (LogTargetBase* target : entry->second)
        target->writeNarrow(level, field1, field2, field3, field4, field5, field6, format, args, 0);
}

void LogTargetRegistry::dispatch(const wchar_t* name, LogLevel level, std::wstring_view field1,
                                 std::wstring_view field2, std::wstring_view field3, std::wstring_view field4,
                                 std::wstring_view field5, std::wstring_view field6, const wchar_t* format,
                                 va_list* args) {
    if (!name) return;
    std::shared_lock<std::shared_mutex> guard(lock_);
    auto entry = targets_.find(std::wstring_view(name));
    if (entry == targets_.end()) return;
    for (LogTargetBase* target : entry->second)
        target->writeWide(level, field1, field2, field3, field4, field5, field6, format, args, 0);
}

std::size_t LogTargetRegistry::targetCount(std::wstring_view name) const {
    std::shared_lock<std::shared_mutex> guard(lock_);
    auto entry = targets_.find(name);
    return entry == targets_.end() ? 0 : entry->second.size();
}

}  // namespace emra
