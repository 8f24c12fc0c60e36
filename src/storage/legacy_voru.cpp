// The legacy generation's companion helper commands.
#include <filesystem>
#include <system_error>

#include "core/legacy_utilities.h"
#include "core/xml_parser.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trusted_files.h"
#include "storage/voru_document_file.h"

namespace {

// Hands a command to the companion helper program through an XML document in the temp folder, and
// finds that program on disk. invokeVORU builds the document in memory, locates the helper, writes
// the document to a randomly named file and starts the helper with that file's path. launchVORU
// needs no document and passes on its caller's arguments. Both go through findVoruHelper and then
// startVoruHelper, so the path that is started is the one getVoruLocation accepted.
constexpr const char* kComponent = "TEVLibHelper";
constexpr const wchar_t* kWideComponent = L"TEVLibHelper";
constexpr const wchar_t* kUtilities = L"Utilities";
// The temp path buffer of the original design: a longer path does not fit.
constexpr std::size_t kTempPathCapacity = 260;

// Returns false in every case, so a failing step can log and leave in one statement. The format
// must take exactly one string argument, the operation.
bool fail(const char* format, const char* operation) {
    Logger::getInstance().logError(kComponent, format, operation);
    return false;
}

// An empty result means there is no usable temp folder. Callers may append a file name directly,
// because any other result ends in a separator.
std::wstring tempPathWithSeparator() {
    std::wstring path = platform::utf8ToWideLenient(platform::pathToUtf8(platform::tempFolder()));
    if (path.empty()) return path;
    constexpr wchar_t kSeparator = std::filesystem::path::preferred_separator;
    if (path.back() != kSeparator) path.push_back(kSeparator);
    // The size is tested after the separator is added, and one place is left for a terminator: 258
    // characters plus a separator make 259 and pass, while 259 plus a separator make 260 and are
    // refused.
    if (path.size() >= kTempPathCapacity) return std::wstring();
    return path;
}

// Only an existing regular file counts: a folder named like the helper is not it.
bool isInstalledFile(const std::wstring& path) {
    auto native = platform::wideToUtf8(path);
    if (!native) return false;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::pathFromUtf8(*native), ec);
}

}  // namespace

// True means the helper was started, not that it finished its work. A mode of "sync" gives the
// arguments --sync and --filepath= followed by the document's path; the mode is also stored inside
// the document.
bool TEVLibHelper::invokeVORU(const std::wstring& mode, const std::wstring& deviceToken, const std::wstring& deviceId,
                              const std::wstring& userProfile) {
    static constexpr char kOperation[] = "TEVLibHelper::invokeVORU";
    if (mode.empty()) return fail("Mode is empty in %s", kOperation);
    std::wstring document;
    if (!createInputXmlForVORU(mode, deviceToken, deviceId, userProfile, document))
        return fail("Unable to create input xml in %s", kOperation);
    // The document holds the device token in the clear: it is written only for
    // a helper that will read it.
    std::wstring helper;
    // The path found here is passed on to startVoruHelper, so the helper is not looked up a second
    // time after the document is written.
    if (!findVoruHelper(helper)) return fail("Unable to launch kesta_licensing_helper in %s", kOperation);
    std::wstring filePath;
    if (!writeXmlInTempLocationWithRandomName(document, filePath))
        return fail("Unable to write input xml to temp location in %s", kOperation);
    // Separate arguments reach the helper as they are: no quotes around the path.
    if (!startVoruHelper(helper, {L"--" + mode, L"--filepath=" + filePath})) {
        // The helper did not start, so nobody will read the document: it goes at
        // once. One handed to a started helper stays.
        if (auto nativePath = platform::wideToUtf8(filePath)) platform::deleteFile(platform::pathFromUtf8(*nativePath));
        return fail("Unable to launch kesta_licensing_helper in %s", kOperation);
    }
    return true;
}

// Builds the XML under a VORUInfo root. The output is handed over only in the last step, so a
// failure while adding nodes leaves the caller's document as it was.
bool TEVLibHelper::createInputXmlForVORU(const std::wstring& mode, const std::wstring& deviceToken,
                                         const std::wstring& deviceId, const std::wstring& userProfile,
                                         std::wstring& document) {
    static constexpr char kOperation[] = "createInputXmlForVORU";
    if (mode.empty()) return fail("Mode is empty in %s", kOperation);
    XMLParser parser;
    if (!parser.initWithXMLString(std::wstring(L"<VORUInfo/>")))
        return fail("Failed in initializing input xml in %s", kOperation);
    XMLNodePtr root = parser.getRootNode();
    if (!root) return fail("Failed in getting root node of input xml in %s", kOperation);
    if (!parser.addChildToNode(L"source", L"legacy", root))
        return fail("Failed in adding Source details to input xml in %s", kOperation);
    if (!parser.addChildToNode(L"mode", mode, root))
        return fail("Failed in adding Mode details to input xml in %s", kOperation);
    if (!parser.addChildToNode(L"newTEV", L"yes", root))
        return fail("Failed in adding newTEV to input xml in %s", kOperation);
    // The token decides whether the whole profileinfo node exists. Without one, the device id and
    // user profile are left out even if they were given; with one, both are added even when empty.
    if (!deviceToken.empty()) {
        XMLNodePtr profileInfo;
        if (!parser.addChildToNode(L"profileinfo", L"", root, profileInfo))
            return fail("Failed in adding profileinfo node to input xml in %s", kOperation);
        if (!parser.addChildToNode(L"devicetoken", deviceToken, profileInfo))
            return fail("Failed in adding device token details to input xml in %s", kOperation);
        if (!parser.addChildToNode(L"deviceid", deviceId, profileInfo))
            return fail("Failed in adding deviceId details to input xml in %s", kOperation);
        if (!parser.addChildToNode(L"userprofile", userProfile, profileInfo))
            return fail("Failed in adding userprofile to input xml in %s", kOperation);
    }
    if (!parser.getXMLString(document)) return fail("Failed in getting input xml as string in %s", kOperation);
    return true;
}

bool TEVLibHelper::writeXmlInTempLocationWithRandomName(const std::wstring& document, std::wstring& filePath) {
    static constexpr char kOperation[] = "writeXmlInTempLocationWithRandomName";
    Logger& log = Logger::getInstance();
    const std::wstring folder = tempPathWithSeparator();
    if (folder.empty()) return fail("Failed in getting temp directory path in %s", kOperation);
    auto nativeFolder = platform::wideToUtf8(folder);
    if (!nativeFolder) return fail("Failed in getting temp directory path in %s", kOperation);
    // The temp path may name a folder that has not been created yet, so it is made on demand.
    if (!platform::isDirectory(platform::pathFromUtf8(*nativeFolder))) {
        log.logInfo(kUtilities, L"Folder does not exist");
        if (!platform::createPrivateDirectories(platform::pathFromUtf8(*nativeFolder))) {
            const platform::ErrorCode error = platform::lastError();
            // These two codes mean the folder appeared after the check above, for example through
            // another process, so the write can go ahead.
            if (error != platform::kErrorAlreadyExists && error != platform::kErrorFileExists) {
                log.logWarn(kUtilities,
                            L"Unable to create directoryPath ...Error Code is:(%d). At desired location:%ls",
                            static_cast<int>(error), folder.c_str());
                return fail("Failed in creating temp directory path in %s", kOperation);
            }
        }
    }
    std::wstring name;
    if (!utilCreateGuidString(name)) return fail("Failed in generating file name in %s", kOperation);
    // The folder already ends in a separator, so joining is enough. The new GUID in each call
    // keeps concurrent calls from sharing a file.
    const std::wstring path = folder + name;
    std::string utf8Document;
    auto nativePath = platform::wideToUtf8(path);
    // The document carries the device token: owner-only, complete when it
    // appears, and never an existing file reused.
    if (!nativePath || !utilWideToUtf8(document.c_str(), utf8Document) ||
        !kesta::vor::internal::WriteHelperDocumentFile(platform::pathFromUtf8(*nativePath), utf8Document))
        return fail("Failed in to write input xml in %s", kOperation);
    // Set only after the write succeeded, so a caller never receives the path of a document that
    // was not written.
    filePath = path;
    return true;
}

// The && stops at a failed lookup, so nothing is started without an accepted path. Each of the two
// steps logs its own failure.
bool TEVLibHelper::launchVORU(const std::vector<std::wstring>& arguments) {
    std::wstring helper;
    return findVoruHelper(helper) && startVoruHelper(helper, arguments);
}

bool TEVLibHelper::findVoruHelper(std::wstring& helper) {
    if (getVoruLocation(helper, kVoruExecutable)) return true;
    return fail("kesta_licensing_helper is either missing or corrupted. Reinstalling the Dravelle might solve the "
                "problem %s",
                "launchVORU");
}

bool TEVLibHelper::startVoruHelper(const std::wstring& helper, const std::vector<std::wstring>& arguments) {
    // The old command-line convention: the program's path first.
    std::vector<std::wstring> commandLine;
    // With no arguments the command line stays empty and not even the program's path is added. Two
    // arguments give three entries, the helper's path first.
    if (!arguments.empty()) {
        commandLine.reserve(arguments.size() + 1);
        commandLine.push_back(helper);
        commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    }
    if (!utilLaunchProcess(helper, commandLine))
        return fail("Unable to launch kesta_licensing_helper in %s", "launchVORU");
    return true;
}

// Tries the places in order and returns the first file that passes every check; a place that fails
// one is skipped, not treated as an error. On failure the caller's path is left unchanged.
bool TEVLibHelper::getVoruLocation(std::wstring& path, int kind) {
    // Any kind other than kVoruLibrary selects the executable. The library is looked for in an x64
    // subfolder, the executable directly in the place's folder.
    const std::filesystem::path file = kind == kVoruLibrary ? std::filesystem::path("x64") / "tevhelper.dll"
                                                            : std::filesystem::path("kesta_licensing_helper.exe");
    Logger& log = Logger::getInstance();
    // The order is the priority: a later place is used only when all earlier ones were rejected.
    bool (*const places[])(std::wstring&) = {utilGetWQNPath, utilGetModuleDirectory, utilGetR3Path};
    bool found = false;
    for (auto place : places) {
        std::wstring folder;
        if (!place(folder)) continue;
        auto nativeFolder = platform::wideToUtf8(folder);
        if (!nativeFolder) continue;
        auto candidate = platform::utf8ToWide(platform::pathToUtf8(platform::pathFromUtf8(*nativeFolder) / file));
        if (!candidate) continue;
        if (!isInstalledFile(*candidate)) {
            log.logTrace(kUtilities, L"File '%ls' does not exist", candidate->c_str());
            continue;
        }
        // A helper someone else could have put there is never run or loaded;
        // the one run is the one checked.
        std::filesystem::path checked;
        if (auto why = platform::untrustedBecause(platform::pathFromUtf8(*nativeFolder) / file, checked)) {
            log.logWarn(kUtilities, L"File '%ls' not used: %ls", candidate->c_str(),
                        platform::utf8ToWideLenient(*why).c_str());
            continue;
        }
        // The path returned is the one the check filled in, not the candidate built above, so the
        // file used is the file that was checked.
        auto checkedWide = platform::utf8ToWide(platform::pathToUtf8(checked));
        if (!checkedWide) continue;
        path = std::move(*checkedWide);
        found = true;
        break;
    }
    // After a failed search the path may still hold the caller's old value, so an empty text is
    // logged instead.
    const std::wstring shown = found ? path : std::wstring();
    log.logInfo(kWideComponent, L"getVoruLocation : Loading path is %ls", shown.c_str());
    return found;
}
