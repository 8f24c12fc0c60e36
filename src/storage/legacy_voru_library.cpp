// The device identifier from the companion helper library.
#include <cstring>
#include <memory>

#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr const char* kComponent = "TEVLibHelper";
constexpr std::int32_t kSuccess = 0;
constexpr std::int32_t kDeviceIdNotPresent = 72;
constexpr int kBufferSize = 256;

// The export writes a zero-terminated text into the buffer `*buffer` points to.
using GetDeviceIdentifierFn = int(char** buffer, int size);

std::int32_t notPresent(const char* message) {
    Logger::getInstance().logInfo(kComponent, "%s", message);
    return kDeviceIdNotPresent;
}

}  // namespace

std::int32_t TEVLibHelper::utilGetVoruLibLocation(std::string& deviceId) {
    std::wstring path;
    if (!getVoruLocation(path, kVoruLibrary))
        return notPresent("utilGetVoruLibLocation :tevhelper dll/dylib is either missing or corrupted. Reinstalling "
                          "the Dravelle might solve the problem");
    auto nativePath = platform::wideToUtf8(path);
    // Loaded for this call only; unloaded whichever way it ends.
    platform::DynamicLibrary library;
    if (nativePath) library = platform::DynamicLibrary::load(platform::pathFromUtf8(*nativePath));
    if (!library.loaded()) return notPresent("utilGetVoruLibLocation : Error while loading voru-lib");
    auto* getIdentifier = library.function<GetDeviceIdentifierFn>("GetVORDeviceIdentifierForOSUser");
    if (!getIdentifier) return notPresent("utilGetVoruLibLocation  : Error while loading function from voru-lib");

    // The library may point the variable elsewhere; the identifier is read from
    // wherever it points, but only the buffer allocated here is ever freed.
    auto buffer = std::make_unique<char[]>(kBufferSize);
    char* pointer = buffer.get();
    const int result = getIdentifier(&pointer, kBufferSize);
    const char* end = pointer ? static_cast<const char*>(std::memchr(pointer, '\0', kBufferSize)) : nullptr;
    // An empty or unterminated text is no identifier.
    if (result != 0 || !end || end == pointer)
        return notPresent("utilGetVoruLibLocation :Error in retrieving DeviceID from voru-lib");
    deviceId.assign(pointer, static_cast<std::size_t>(end - pointer));
    Logger::getInstance().logInfo(kComponent, "utilGetVoruLibLocation : MachineID successfully retrieved");
    return kSuccess;
}
