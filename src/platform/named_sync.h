// Named synchronisation objects shared by every process of one user (names
// without a prefix or with "Local\") or of the machine ("Global\").
//
// The system releases an object when the process holding it dies, so a crashed
// holder never blocks the others for good.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {

enum class WaitResult { signaled, abandoned, timeout, failed };

using Timeout = std::optional<std::chrono::milliseconds>;  // nullopt: no limit
inline constexpr Timeout kInfinite = std::nullopt;

namespace detail {
struct NamedObject;
}

// A mutex: owned by the thread that acquired it, which may acquire it again.
class NamedMutex {
public:
    // Creates the mutex or opens an existing one of that name. nullptr and
    // lastError() on failure (kErrorAccessDenied when the caller may not create it).
    static std::unique_ptr<NamedMutex> create(std::wstring_view name);
    // Opens an existing mutex with the rights to wait on it and release it.
    static std::unique_ptr<NamedMutex> openExisting(std::wstring_view name);
    ~NamedMutex();

    WaitResult wait(Timeout timeout);
    // False when the calling thread does not own the mutex.
    bool release();

    // Made by create() and openExisting() only.
    explicit NamedMutex(std::shared_ptr<detail::NamedObject> object);

private:
    std::shared_ptr<detail::NamedObject> object_;
};

// A semaphore of count one: any thread may release it.
class NamedSemaphore {
public:
    static std::unique_ptr<NamedSemaphore> create(std::wstring_view name);
    ~NamedSemaphore();

    WaitResult wait(Timeout timeout);
    // False when the semaphore is not held.
    bool release();

    // Made by create() only.
    explicit NamedSemaphore(std::shared_ptr<detail::NamedObject> object);

private:
    std::shared_ptr<detail::NamedObject> object_;
};

}  // namespace platform
