/*
 * Starts a program detached, with the folder that holds it as the working folder. The folder is
 * derived first, then program, folder and arguments are converted to UTF-8, and only when all of
 * that has succeeded is the launch attempted. True therefore means that the launch was accepted,
 * not that the program has finished or done its work.
 */
#include "core/legacy_process.h"

#include <optional>

#include "core/legacy_files.h"
#include "logging/legacy_logger.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/process_launch.h"
#include "platform/text.h"

namespace {

constexpr const char* kComponent = "Utilities";
constexpr const wchar_t* kWideComponent = L"Utilities";

// Answers false in every case, so that a caller can log and return in one statement.
bool logLaunchFailure(platform::ErrorCode error) {
    Logger::getInstance().logError(kComponent, "CreateProcess failed (%d).\n", static_cast<int>(error));
    return false;
}

}  // namespace

bool utilLaunchProcess(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    // Serves the log line only; the program is given the separate strings in `argv`.
    std::wstring commandLine;
    for (const auto& argument : arguments) commandLine += argument + L' ';

    // A copy, because utilRemoveFileSpec shortens its argument in place and `program` is still
    // needed whole.
    std::wstring folder = program;
    if (!utilRemoveFileSpec(folder)) {
        Logger::getInstance().logError(kComponent, "Failed to remove file spec from Path");
        return false;
    }
    Logger::getInstance().logInfo(kWideComponent,
                                  L"Path to Process :%ls Process Directory :%ls arguments being passed :%ls",
                                  program.c_str(), folder.c_str(), commandLine.c_str());

    auto nativeProgram = platform::wideToUtf8(program);
    auto nativeFolder = platform::wideToUtf8(folder);
    if (!nativeProgram || !nativeFolder) return logLaunchFailure(platform::kErrorInvalidParameter);
    // The program's path is always its argv[0]; a caller that wrote it as the
    // first word of a command line does not get it twice.
    std::vector<std::string> argv;
    argv.reserve(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Only an exact match in first place is dropped: for program "/opt/a", the arguments
        // "/opt/a", "-x" leave just "-x".
        if (i == 0 && arguments[0] == program) continue;
        auto argument = platform::wideToUtf8(arguments[i]);
        if (!argument) return logLaunchFailure(platform::kErrorInvalidParameter);
        argv.push_back(std::move(*argument));
    }
    if (!platform::launchDetached(platform::pathFromUtf8(*nativeProgram), argv,
                                  platform::pathFromUtf8(*nativeFolder)))
        return logLaunchFailure(platform::lastError());
    Logger::getInstance().logInfo(kComponent, "Success in CreateProcess");
    return true;
}
