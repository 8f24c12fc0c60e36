// The "VORUInfo" documents of VoruCommands and their files.
#include <tinyxml2.h>

#include <filesystem>

#include "core/known_folders.h"
#include "core/text_conversion.h"
#include "core/uuid_text.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "storage/voru_commands.h"
#include "storage/voru_commands_log.h"
#include "storage/voru_document_file.h"

namespace kesta::vor::internal {
namespace {

// The document owns the nodes it makes, so nothing is freed here. Text is escaped when printed, so
// a profile holding angle brackets or ampersands stays text instead of turning into elements. An
// empty text still leaves its element in the output.
void AddTextElement(tinyxml2::XMLDocument& document, tinyxml2::XMLElement& parent, const char* name,
                    const std::string& text) {
    tinyxml2::XMLElement* element = document.NewElement(name);
    element->InsertEndChild(document.NewText(platform::xmlCharactersOnly(text).c_str()));
    parent.InsertEndChild(element);
}

// `format` needs exactly one %s, which `operation` fills. Without a logger the line is dropped and
// the caller goes on to its own error return.
void LogError(const char* format, const char* operation) {
    if (AbstractLogger* log = VoruLogger()) log->Error("", format, operation);
}

}  // namespace

std::string VoruCommands::CreateXMLForModeAndData(const VoruCommandData& data) {
    static constexpr char kOperation[] = "CreateXMLForModeAndData";
    // The mode picks the fields below, so an unknown one is refused before anything is built or
    // written to the temp folder.
    const bool update = data.mode == "updateidentity";
    if (!update && data.mode != "signout") {
        if (AbstractLogger* log = VoruLogger())
            log->Error("", "%s called for unknown mode, %s", kOperation, data.mode.c_str());
        return std::string();
    }
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("VORUInfo");
    document.InsertEndChild(root);
    AddTextElement(document, *root, "mode", data.mode);
    AddTextElement(document, *root, "source", "vor");
    tinyxml2::XMLElement* profileInfo = document.NewElement("profileinfo");
    root->InsertEndChild(profileInfo);
    // A userGuid set for an update, or a device token set for a sign-out, is left out of the file.
    if (update) {
        AddTextElement(document, *profileInfo, "devicetoken", data.deviceToken);
        AddTextElement(document, *profileInfo, "deviceid", data.deviceId);
        AddTextElement(document, *profileInfo, "userprofile", data.userProfile);
    } else {
        AddTextElement(document, *profileInfo, "userguid", data.userGuid);
    }
    // No XML declaration is put before the root, so the file begins with the VORUInfo tag itself.
    // The sweep for abandoned documents compares just those first bytes and would pass over a file
    // that began otherwise.
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return WriteXMLDataToFile(printer.CStr());
}

std::string VoruCommands::WriteXMLDataToFile(const std::string& document) {
    static constexpr char kOperation[] = "WriteXMLDataToFile";
    std::wstring folder;
    if (GetTempFolder(folder) != 0) {
        LogError("%s unable to get TEMP path", kOperation);
        return std::string();
    }
    auto nativeFolder = platform::wideToUtf8(folder);
    if (!nativeFolder) {
        LogError("%s failed in string conversion to native string", kOperation);
        return std::string();
    }
    const std::filesystem::path folderPath = platform::pathFromUtf8(*nativeFolder);
    if (!platform::isDirectory(folderPath) && !platform::createPrivateDirectories(folderPath)) {
        // Read at once, before another call can replace the error.
        const platform::ErrorCode error = platform::lastError();
        // Another process can make the folder between the check and the creation; that counts as
        // success.
        if (error != platform::kErrorFileExists && error != platform::kErrorAlreadyExists) {
            LogError("%s temp directory does not exists", kOperation);
            return std::string();
        }
    }
    std::string uuid;
    // An empty name would make the path the folder itself. The UUID form matters later too: the
    // sweep for abandoned documents picks files by such names, so another naming scheme needs
    // isDocumentName() changed with it.
    if (GenerateUuidString(uuid) != 0 || uuid.empty()) {
        LogError("%s unable to generete UUID for XML filename", kOperation);
        return std::string();
    }
    std::wstring name;
    if (!Utf8ToWide(uuid, name)) {
        LogError("%s failed in string conversion to native string", kOperation);
        return std::string();
    }
    // The temp folder text ends with a separator.
    const std::wstring path = folder + name;
    if (writeUtf8File(document, path) != 0) {
        LogError("%s unable to create file for processing", kOperation);
        return std::string();
    }
    std::string utf8Path;
    if (!WideToUtf8(path, utf8Path)) return std::string();
    return utf8Path;
}

int VoruCommands::writeUtf8File(const std::string& text, const std::wstring& path) {
    auto nativePath = platform::wideToUtf8(path);
    if (!nativePath || nativePath->empty()) return 1;
    // Through wide text and back, so ill-formed input is written as U+FFFD.
    std::wstring wide;
    std::string utf8;
    if (!Utf8ToWide(text, wide) || !WideToUtf8(wide, utf8)) return 1;
    // The file holds a device token: owner-only, complete when it appears, and
    // never an existing file reused.
    return WriteHelperDocumentFile(platform::pathFromUtf8(*nativePath), utf8) ? 0 : 1;
}

}  // namespace kesta::vor::internal
