// A second process for the multi-process log tests. The temp folder and the
// named-object folder come from the environment the test hands down.
//
//   log_writer write <tag> <count> [<go-file>]
//       logs <count> INFO lines "<tag>-<n>" through the facade, starting once
//       <go-file> exists (so several writers start together).
//   log_writer write-vor <tag> <count> <go-file>
//       the same through the current generation's file target, into
//       "VORClient_default.log".
//   log_writer write-at-limit zolan|vor <room> <count>
//       starts the log, then lets it grow by only <room> more bytes (a file
//       size limit, SIGXFSZ ignored) and logs <count> INFO lines into it.
//   log_writer append-line <file> <text>
//       appends "<text>" and CR LF to <file> in one whole write of the
//       platform layer, as every log writer does.
//   log_writer hold-semaphore|hold-mutex <ready-file> exit|wait
//       takes the facade's semaphore or the log file's mutex, creates
//       <ready-file>, then dies holding it: at once (exit) or when killed (wait).
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cinttypes>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "logging/legacy_logger.h"
#include "logging/log_shared.h"
#include "logging/vor_log_target_default.h"
#include "platform/file.h"
#include "platform/named_sync.h"
#include "platform/paths.h"

namespace {

void waitForFile(const std::string& path) {
    while (!platform::fileExists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int writeLines(const std::string& tag, int count, const char* goFile) {
    Logger logger;
    logger.initialize();
    if (goFile) waitForFile(goFile);
    for (int i = 0; i < count; ++i) logger.logInfo("Writer", "%s-%04d", tag.c_str(), i);
    return 0;
}

void writeVor(kesta::vor::internal::LogTargetDefault& target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    target.WriteNarrow(LogLevel::info, L"S-1", L"VOR", L"vor-lib", L"Writer", "", "", format, &args, 0);
    va_end(args);
}

int writeVorRecords(const std::string& tag, int count, const char* goFile) {
    kesta::vor::internal::LogTargetDefault target;
    if (!target.SetLogFile(L"VORClient_default.log") || !target.Initialize()) return 2;
    waitForFile(goFile);
    for (int i = 0; i < count; ++i) writeVor(target, "%s-%04d", tag.c_str(), i);
    return 0;
}

// From here on no file of this process grows past `limit` bytes; a write
// beyond it is cut short or fails instead of ending the process.
bool limitFileSize(std::uintmax_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    return ::setrlimit(RLIMIT_FSIZE, &size) == 0;
}

int writeAtLimit(const std::string& log, std::uintmax_t room, int count) {
    const std::string temp = platform::tempFolder().string();
    if (log == "zolan") {
        Logger logger;
        logger.initialize();
        if (!limitFileSize(std::filesystem::file_size(temp + "/Zolan.log") + room)) return 2;
        for (int i = 0; i < count; ++i) logger.logInfo("Writer", "line-%04d", i);
        return 0;
    }
    kesta::vor::internal::LogTargetDefault target;
    if (log != "vor" || !target.SetLogFile(L"VORClient_default.log") || !target.Initialize()) return 2;
    writeVor(target, "%s", "first");
    if (!limitFileSize(std::filesystem::file_size(temp + "/VORClient_default.log") + room)) return 2;
    for (int i = 0; i < count; ++i) writeVor(target, "line-%04d", i);
    return 0;
}

int appendLine(const std::string& file, const std::string& text) {
    platform::File out = platform::File::open(file, platform::FileAccess::append, platform::FileDisposition::openExisting);
    const std::string line = text + "\r\n";
    return out.valid() && out.writeWhole(line.data(), line.size()) ? 0 : 2;
}

[[noreturn]] void dieHolding(const std::string& readyFile, const std::string& how) {
    std::ofstream(readyFile) << "held";
    if (how == "exit") ::_exit(3);
    for (;;) ::pause();
}

int holdSemaphore(const std::string& readyFile, const std::string& how) {
    auto semaphore = platform::NamedSemaphore::create(kLegacyLogSemaphoreName);
    if (!semaphore || semaphore->wait(platform::kInfinite) != platform::WaitResult::signaled) return 2;
    dieHolding(readyFile, how);
}

int holdMutex(const std::string& readyFile, const std::string& how) {
    NamedMutexHolder holder;
    if (!createOrOpenNamedMutex(holder, kLegacyLogFileName) ||
        holder.mutex->wait(platform::kInfinite) != platform::WaitResult::signaled)
        return 2;
    dieHolding(readyFile, how);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc >= 4) return writeLines(argv[2], std::atoi(argv[3]), argc > 4 ? argv[4] : nullptr);
    if (mode == "write-vor" && argc == 5) return writeVorRecords(argv[2], std::atoi(argv[3]), argv[4]);
    if (mode == "write-at-limit" && argc == 5)
        return writeAtLimit(argv[2], std::strtoumax(argv[3], nullptr, 10), std::atoi(argv[4]));
    if (mode == "append-line" && argc == 4) return appendLine(argv[2], argv[3]);
    if (mode == "hold-semaphore" && argc == 4) return holdSemaphore(argv[2], argv[3]);
    if (mode == "hold-mutex" && argc == 4) return holdMutex(argv[2], argv[3]);
    std::fprintf(stderr, "usage: log_writer write <tag> <count> [<go-file>]\n"
                         "       log_writer write-vor <tag> <count> <go-file>\n"
                         "       log_writer write-at-limit zolan|vor <room> <count>\n"
                         "       log_writer append-line <file> <text>\n"
                         "       log_writer hold-semaphore|hold-mutex <ready-file> exit|wait\n");
    return 1;
}
