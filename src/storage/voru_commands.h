// Tells the companion helper program "kesta_licensing_helper.exe" about identity
// updates and sign-outs: a "VORUInfo" document goes into a new file in the temp
// folder and the helper is started with a mode switch and that file's path. The
// library never waits for the helper and reads nothing back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace kesta::vor::internal {

// Results of UpdateIdentity, Signout and LaunchVORU.
using VoruResult = std::int32_t;
inline constexpr VoruResult kVoruLaunched = 0;
inline constexpr VoruResult kVoruInvalidArgument = 5;
// The identity update's access-token fetch failed; the helper was not started.
inline constexpr VoruResult kVoruFetchFailed = 214;
// No document file, no helper, or the helper could not be started.
inline constexpr VoruResult kVoruFailure = 503;

// What one document carries; UTF-8 texts, empty unless the mode uses them.
struct VoruCommandData {
    explicit VoruCommandData(std::string commandMode) : mode(std::move(commandMode)) {}
    std::string mode;  // "updateidentity" or "signout"
    std::string userGuid;
    std::string deviceToken;
    std::string deviceId;
    std::string userProfile;
};

class VoruCommands {
public:
    // The process-wide object, made on first use.
    static VoruCommands& GetInstance();

    // Built by GetInstance(); tests build their own so no helper path is kept
    // across them.
    VoruCommands() = default;
    VoruCommands(const VoruCommands&) = delete;
    VoruCommands& operator=(const VoruCommands&) = delete;

    // Checks the device token with the identity service unless a profile is
    // given; the service's answer becomes the profile. When the service no
    // longer accepts the credentials the stored principal, the token caches and
    // the stored OS information are removed instead. Then starts the helper
    // with "--updateidentity".
    VoruResult UpdateIdentity(const std::string& deviceToken, const std::string& deviceId, std::wstring& profile);
    // Starts the helper with "--signout" for the user.
    VoruResult Signout(const std::string& userGuid);
    VoruResult LaunchVORU(const std::wstring& modeSwitch, const std::string& documentPath);

    // The path (UTF-8) of a new document file for the data; empty on failure.
    std::string CreateXMLForModeAndData(const VoruCommandData& data);
    std::string WriteXMLDataToFile(const std::string& document);

    // The helper's path as it was found, searched for until found once and
    // then kept. What it names is resolved and checked again at each start.
    std::wstring FetchVoruPath();
    // 0 and the helper's path (UTF-8, as found, links and all) when it is
    // installed; else the path is empty and the result is not 0.
    static int FindHelperExecutable(std::string& path);
    // Writes the UTF-8 text as a new owner-only file at `path`; 0 on success, 1
    // when the file could not be made.
    static int writeUtf8File(const std::string& text, const std::wstring& path);

private:
    // The document file for `data`, then LaunchVORU(); nothing is written when
    // no helper is installed. `operation` names the caller in the log.
    VoruResult WriteAndLaunch(const std::wstring& modeSwitch, const VoruCommandData& data, const char* operation);
    // The file to start: the kept path resolved and checked now, since an
    // install may have pointed a link at another version, or removed the file,
    // after it was found. A kept path that no longer passes is searched for
    // again, once. Empty when there is none.
    std::wstring HelperToStart();

    std::mutex helperPathLock_;
    std::wstring helperPath_;
};

}  // namespace kesta::vor::internal
