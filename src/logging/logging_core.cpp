/*
 * Owns the log targets and hands each message or record to those registered under a logger name.
 * owned_ keeps the targets alive while targets_ holds bare pointers to them, so both change
 * together under the exclusive lock. The dispatch methods differ only in the write they pass to
 * forEachTarget, which does the lookup and holds the shared lock.
 */
#include "logging/logging_core.h"

#include <algorithm>
#include <mutex>

#include "logging/vor_log_target.h"
#include "platform/no_destructor.h"

namespace kesta::vor::internal {

std::shared_ptr<LoggingCore> LoggingCore::GetInstance() {
    // Never destroyed: workers write records through its targets while the
    // process exits.
    static platform::NoDestructor<std::mutex> creation;
    // This pointer is never released, so the shared core outlives every caller's copy.
    static platform::NoDestructor<std::shared_ptr<LoggingCore>> instance;
    std::lock_guard<std::mutex> guard(creation.get());
    if (!instance.get()) instance.get() = std::make_shared<LoggingCore>();
    return instance.get();
}

LoggingCore::~LoggingCore() { ReleaseTargets(); }

bool LoggingCore::AddTarget(std::unique_ptr<LogTargetBase> target) {
    // A target that fails here is deleted, since the parameter owns it. Initialisation runs
    // outside the lock, so it holds up no dispatch.
    if (!target || !target->Initialize()) return false;
    std::unique_lock<std::shared_mutex> guard(lock_);
    auto& list = targets_[target->Name()];
    if (std::find(list.begin(), list.end(), target.get()) == list.end()) {
        target->AddRegistration();
        // The bare pointer is stored first: after the move below, target is null.
        list.push_back(target.get());
        owned_.push_back(std::move(target));
    }
    return true;
}

// The shared lock stays held while write runs, so write must not add or release targets: both need
// the lock exclusively and could deadlock.
template <typename Write>
void LoggingCore::forEachTarget(const wchar_t* name, Write&& write) {
    if (!name) return;
    std::shared_lock<std::shared_mutex> guard(lock_);
    auto it = targets_.find(std::wstring_view(name));
    if (it == targets_.end()) return;
    for (LogTargetBase* target : it->second) write(*target);
}

void LoggingCore::Dispatch(const wchar_t* name, LogLevel level, std::wstring_view field1, std::wstring_view field2,
                           std::wstring_view field3, std::wstring_view field4, const char* tag1, const char* tag2,
                           const char* format, va_list* args) {
    forEachTarget(name, [&](LogTargetBase& target) {
        target.WriteNarrow(level, field1, field2, field3, field4, tag1, tag2, format, args, 0);
    });
}

void LoggingCore::Dispatch(const wchar_t* name, LogLevel level, std::wstring_view field1, std::wstring_view field2,
                           std::wstring_view field3, std::wstring_view field4, const wchar_t* tag1,
                           const wchar_t* tag2, const wchar_t* format, va_list* args) {
    forEachTarget(name, [&](LogTargetBase& target) {
        target.WriteWide(level, field1, field2, field3, field4, tag1, tag2, format, args, 0);
    });
}

void LoggingCore::DispatchRecord(const wchar_t* name, std::wstring_view sessionId, std::wstring_view codecId,
                                 std::wstring_view deviceId, std::wstring_view osUserId,
                                 std::wstring_view licenseId) {
    forEachTarget(name, [&](LogTargetBase& target) {
        target.WriteRecord(sessionId, codecId, deviceId, osUserId, licenseId);
    });
}

void LoggingCore::ReleaseTargets() {
    std::unique_lock<std::shared_mutex> guard(lock_);
    // The bare pointers go first, so none is left pointing to a deleted target.
    targets_.clear();
    owned_.clear();
}

}  // namespace kesta::vor::internal
