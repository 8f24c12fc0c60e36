#include "storage/voru_commands.h"

#include <filesystem>
#include <initializer_list>
#include <vector>

#include "core/known_folders.h"
#include "core/process_helpers.h"
#include "core/text_conversion.h"
#include "platform/no_destructor.h"
#include "platform/paths.h"
#include "platform/trusted_files.h"
#include "storage/voru_commands_log.h"

namespace kesta::vor::internal {
namespace {

constexpr char kHelperFileName[] = "kesta_licensing_helper.exe";

// Arguments reach the helper one by one, but LaunchProcess reads each as a
// command-line word and strips its quoting. Escaping the quotes (and the
// backslashes before them) makes the helper receive the text unchanged.
std::wstring AsCommandLineWord(const std::wstring& text) {
    std::wstring word;
    std::size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            word.push_back(c);
            continue;
        }
        if (c == L'"') word.append(backslashes + 1, L'\\');
        backslashes = 0;
        word.push_back(c);
    }
    return word;
}

std::string HelperPlace(const std::string& base, std::initializer_list<const char*> folders) {
    std::filesystem::path path = platform::pathFromUtf8(base);
    for (const char* folder : folders) path /= folder;
    return platform::pathToUtf8(path / kHelperFileName);
}

// No helper will read the document, and it holds the device token and the
// profile in the clear: it goes at once. One handed to a started helper stays.
void RemoveUnreadDocument(const std::string& documentPath) {
    platform::deleteFile(platform::pathFromUtf8(documentPath));
}

}  // namespace

VoruCommands& VoruCommands::GetInstance() {
    // Never destroyed: a principal save on a worker may still launch the helper during exit.
    static platform::NoDestructor<VoruCommands> instance;
    return instance.get();
}

VoruResult VoruCommands::Signout(const std::string& userGuid) {
    static constexpr char kOperation[] = "Signout";
    if (userGuid.empty()) {
        if (AbstractLogger* log = VoruLogger()) log->Error("", "%s called with invalid parameters", kOperation);
        return kVoruInvalidArgument;
    }
    VoruCommandData data("signout");
    data.userGuid = userGuid;
    return WriteAndLaunch(L"--signout", data, kOperation);
}

VoruResult VoruCommands::WriteAndLaunch(const std::wstring& modeSwitch, const VoruCommandData& data,
                                        const char* operation) {
    // The document holds tokens in the clear: it is written only for a helper
    // that will read it.
    if (FetchVoruPath().empty()) {
        if (AbstractLogger* log = VoruLogger()) log->Error("", "%s Unable to get VORU Path", "LaunchVORU");
        return kVoruFailure;
    }
    const std::string path = CreateXMLForModeAndData(data);
    if (path.empty()) {
        if (AbstractLogger* log = VoruLogger()) log->Error("", "%s unable to create XML for processing", operation);
        return kVoruFailure;
    }
    return LaunchVORU(modeSwitch, path);
}

VoruResult VoruCommands::LaunchVORU(const std::wstring& modeSwitch, const std::string& documentPath) {
    static constexpr char kOperation[] = "LaunchVORU";
    if (modeSwitch.empty() || documentPath.empty()) return kVoruInvalidArgument;
    const std::wstring helper = HelperToStart();
    if (helper.empty()) {
        if (AbstractLogger* log = VoruLogger()) log->Error("", "%s Unable to get VORU Path", kOperation);
        RemoveUnreadDocument(documentPath);
        return kVoruFailure;
    }
    std::wstring widePath;
    if (!Utf8ToWide(documentPath, widePath)) {
        if (AbstractLogger* log = VoruLogger()) log->Error("", "%s unable to create process", kOperation);
        RemoveUnreadDocument(documentPath);
        return kVoruFailure;
    }
    // The helper gets the switch and the file switch as arguments of their own,
    // so the path needs no quotes around it.
    const std::vector<std::wstring> arguments = {modeSwitch, L"--filepath=" + AsCommandLineWord(widePath)};
    if (LaunchProcess(helper, arguments) != 0) {
        if (AbstractLogger* log = VoruLogger()) log->Error("", "%s unable to create process", kOperation);
        RemoveUnreadDocument(documentPath);
        return kVoruFailure;
    }
    if (AbstractLogger* log = VoruLogger()) log->Trace("Successfully created process");
    return kVoruLaunched;
}

std::wstring VoruCommands::FetchVoruPath() {
    static constexpr char kOperation[] = "FetchVoruPath";
    {
        // Callers normally come in one at a time under the store mutex; the lock
        // keeps the first fill safe for any other caller.
        std::lock_guard<std::mutex> lock(helperPathLock_);
        if (!helperPath_.empty()) return helperPath_;
        std::string found;
        std::wstring wide;
        if (FindHelperExecutable(found) == 0 && Utf8ToWide(found, wide) && !wide.empty()) {
            helperPath_ = std::move(wide);
            return helperPath_;
        }
    }
    if (AbstractLogger* log = VoruLogger()) log->Error("", "%s unable to get kesta licensing helper path", kOperation);
    return std::wstring();
}

std::wstring VoruCommands::HelperToStart() {
    for (int search = 0; search < 2; ++search) {
        const std::wstring kept = FetchVoruPath();
        std::string place;
        if (kept.empty() || !WideToUtf8(kept, place)) return std::wstring();
        std::filesystem::path checked;
        std::wstring wide;
        auto why = platform::untrustedBecause(platform::pathFromUtf8(place), checked);
        if (!why && Utf8ToWide(platform::pathToUtf8(checked), wide)) return wide;
        if (AbstractLogger* log = VoruLogger())
            log->Error("", "%s helper %s not used: %s", "LaunchVORU", place.c_str(),
                       why ? why->c_str() : "its path cannot be converted");
        std::lock_guard<std::mutex> lock(helperPathLock_);
        if (helperPath_ == kept) helperPath_.clear();
    }
    return std::wstring();
}

int VoruCommands::FindHelperExecutable(std::string& path) {
    std::string base;
    if (int result = GetCommonFilesFolder(base); result != 0) {
        path.clear();
        return result;
    }
    // CheckFileExists counts only files, so a folder of the helper's name is
    // passed over; so is a helper someone else could have put there.
    for (const std::string& place : {HelperPlace(base, {"Kesta Desktop Common", "WQN"}),
                                     HelperPlace(base, {"EMRA", "Zolan", "R3"})}) {
        if (CheckFileExists(place) != 0) continue;
        std::filesystem::path checked;
        if (auto why = platform::untrustedBecause(platform::pathFromUtf8(place), checked)) {
            if (AbstractLogger* log = VoruLogger())
                log->Error("", "%s helper %s not used: %s", "FindHelperExecutable", place.c_str(), why->c_str());
            continue;
        }
        // Kept as found: resolved again at each start.
        path = place;
        return 0;
    }
    path.clear();
    return 1;
}

}  // namespace kesta::vor::internal
