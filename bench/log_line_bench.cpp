// What one log line costs in each of the two logs, beside its floor: the same
// bytes written with the same locks and one write each. Run by hand (see the
// README); prints the median of interleaved rounds in microseconds per line.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/legacy_logger.h"
#include "logging/log_shared.h"
#include "logging/logging_core.h"
#include "logging/vor_log_target_default.h"
#include "logging/vor_logger.h"
#include "platform/named_sync.h"
#include "support/private_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLinesPerRound = 5000;
constexpr int kRounds = 5;
// Lines below the level write nothing: many more of them make a round.
constexpr int kBelowLevelLinesPerRound = 200000;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

double microsPerLine(const std::function<void()>& line, int lines = kLinesPerRound) {
    const auto begin = Clock::now();
    for (int i = 0; i < lines; ++i) line();
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / lines;
}

double middle(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last line of a log whose lines end in `lineEnd`, with that end.
std::string lastLine(const fs::path& file, const std::string& lineEnd) {
    const std::string text = readText(file);
    require(text.size() > lineEnd.size(), "an empty log");
    const std::size_t end = text.size() - lineEnd.size();
    const std::size_t start = text.rfind(lineEnd, end - 1);
    return text.substr(start == std::string::npos ? 0 : start + lineEnd.size());
}

// An appending file the floors write their lines to.
class FloorFile {
public:
    explicit FloorFile(const fs::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {
        require(fd_ >= 0, "floor file");
    }
    ~FloorFile() { ::close(fd_); }
    FloorFile(const FloorFile&) = delete;
    FloorFile& operator=(const FloorFile&) = delete;
    void write(const std::string& bytes) {
        require(::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "floor write");
    }
    // The same under the file's own lock, which both logs take for each line.
    void writeLocked(const std::string& bytes) {
        require(::flock(fd_, LOCK_EX) == 0, "floor lock");
        write(bytes);
        ::flock(fd_, LOCK_UN);
    }

private:
    int fd_;
};

void writeVor(kesta::vor::internal::LogTargetDefault& target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    target.WriteNarrow(LogLevel::info, L"0f8e2a3c-5b1d-4e7a-9c6f-2d4b8a1e3f50", L"VOR", L"vor-lib", L"HttpRequest",
                       "", "", format, &args, 0);
    va_end(args);
}

int run() {
    testsupport::PrivateRoot root("tevlib-log-bench");
    const fs::path temp = root.temp();

    // "Zolan.log": a connector line as the legacy layer writes it.
    Logger legacy;
    legacy.initialize();
    const auto legacyLine = [&] { legacy.logInfo("HTTPConnector", "%s invoked", "HTTPSend"); };
    legacyLine();
    const std::string legacyBytes = lastLine(temp / "Zolan.log", std::string("\r\0\n\0", 4));
    // Its floor: the facade's semaphore, the file's mutex and its lock, one write.
    auto semaphore = platform::NamedSemaphore::create(kLegacyLogSemaphoreName);
    NamedMutexHolder mutex;
    require(semaphore && createOrOpenNamedMutex(mutex, kLegacyLogFileName), "the legacy log's locks");
    FloorFile legacyFloorFile(temp / "legacy-floor.log");
    const auto legacyFloor = [&] {
        require(semaphore->wait(platform::kInfinite) == platform::WaitResult::signaled &&
                    mutex.mutex->wait(platform::kInfinite) == platform::WaitResult::signaled,
                "the legacy log's locks");
        legacyFloorFile.writeLocked(legacyBytes);
        mutex.mutex->release();
        semaphore->release();
    };

    // "VORClient_default.log": a request line as the current layer writes it.
    kesta::vor::internal::LogTargetDefault vor;
    require(vor.SetLogFile(L"VORClient_default.log") && vor.Initialize(), "the current log");
    const auto vorLine = [&] {
        writeVor(vor, "%s: Calling endpoint %s", "SendHttpRequestSyncInternal", "https://identity.kesta.com/tev/token/v1");
    };
    vorLine();
    const std::string vorBytes = lastLine(temp / "VORClient_default.log", "\r\n");
    std::mutex vorLock;
    FloorFile vorFloorFile(temp / "vor-floor.log");
    const auto vorFloor = [&] {
        std::lock_guard<std::mutex> guard(vorLock);
        vorFloorFile.writeLocked(vorBytes);
    };

    // Below the level: a legacy TRACE line while its switch is off, and a
    // current TRACE line through a logger and its core to a target at INFO.
    const auto legacyTrace = [&] { legacy.logTrace("HTTPConnector", "%s invoked", "HTTPSend"); };
    auto core = std::make_shared<kesta::vor::internal::LoggingCore>();
    auto coreTarget = std::make_unique<kesta::vor::internal::LogTargetDefault>();
    require(coreTarget->Threshold() > LogLevel::trace && coreTarget->SetLogFile(L"VORClient_default.log") &&
                core->AddTarget(std::move(coreTarget)),
            "the current logger's target");
    kesta::vor::internal::Logger vorLogger(core, L"0f8e2a3c-5b1d-4e7a-9c6f-2d4b8a1e3f50", L"VOR", L"vor-lib",
                                           L"HttpRequest");
    const auto vorTrace = [&] {
        vorLogger.Trace("%s: Calling endpoint %s", "SendHttpRequestSyncInternal",
                        "https://identity.kesta.com/tev/token/v1");
    };

    std::vector<double> legacyTimes, legacyFloorTimes, vorTimes, vorFloorTimes, legacyTraceTimes, vorTraceTimes;
    for (int round = 0; round < kRounds; ++round) {
        legacyTimes.push_back(microsPerLine(legacyLine));
        legacyFloorTimes.push_back(microsPerLine(legacyFloor));
        vorTimes.push_back(microsPerLine(vorLine));
        vorFloorTimes.push_back(microsPerLine(vorFloor));
        legacyTraceTimes.push_back(microsPerLine(legacyTrace, kBelowLevelLinesPerRound));
        vorTraceTimes.push_back(microsPerLine(vorTrace, kBelowLevelLinesPerRound));
    }
    std::printf("us per line, median of %d rounds of %d lines\n", kRounds, kLinesPerRound);
    std::printf("%-22s %8s %8s %7s\n", "log", "library", "floor", "ratio");
    const auto row = [](const char* name, double library, double floor) {
        std::printf("%-22s %8.2f %8.2f %6.2fx\n", name, library, floor, library / floor);
    };
    row("Zolan.log", middle(legacyTimes), middle(legacyFloorTimes));
    row("VORClient_default.log", middle(vorTimes), middle(vorFloorTimes));
    std::printf("\nns per line below the level, median of %d rounds of %d lines\n", kRounds,
                kBelowLevelLinesPerRound);
    std::printf("%-22s %8.1f\n", "Zolan.log TRACE", middle(legacyTraceTimes) * 1000);
    std::printf("%-22s %8.1f\n", "VOR logger Trace", middle(vorTraceTimes) * 1000);
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log_line_bench: %s\n", e.what());
        return 1;
    }
}
