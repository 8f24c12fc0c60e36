#include "core/legacy_utilities.h"

#include "logging/legacy_logger.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {
constexpr const char* kComponent = "Utilities";
}

bool utilWideToUtf8(const wchar_t* in, std::string& out) {
    auto converted = platform::wideToUtf8(in ? std::wstring_view(in) : std::wstring_view());
    if (!converted) {
        Logger::getInstance().logInfo(kComponent, "Failed to convert wide path to multibyte::%d \n",
                                      static_cast<int>(platform::kErrorInvalidParameter));
        return false;
    }
    out = std::move(*converted);
    return true;
}

bool utilUtf8ToWide(const std::string& in, std::wstring& out) {
    auto converted = platform::utf8ToWide(in);
    if (!converted) {
        Logger::getInstance().logInfo(kComponent, "Failed to convert multibyte to wide :%d\n",
                                      static_cast<int>(platform::kErrorInvalidParameter));
        return false;
    }
    out = std::move(*converted);
    return true;
}

bool utilUtf8ToWide(const char* in, std::wstring& out) {
    if (!in) {
        Logger::getInstance().logWarn(kComponent, "Input Array is null, can't convert \n");
        return false;
    }
    auto converted = platform::utf8ToWide(in);
    if (!converted) {
        Logger::getInstance().logInfo(kComponent, "Failed to convert multibyte to wide \n");
        return false;
    }
    out = std::move(*converted);
    return true;
}
