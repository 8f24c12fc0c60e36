#include "storage/device_token_payload.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <json/json.h>

#include "core/base64.h"
#include "core/json_text.h"
#include "core/text_split.h"
#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"

namespace kesta::vor::internal {
namespace {

constexpr char kOperation[] = "ParseDeviceTokenInternal";

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '-' || c == '_';
}

// Base64Decode never refuses: it reads foreign characters as zero bits, which
// could turn a damaged payload into claims that were never issued. So the text
// must be base64 of either alphabet, padded or not.
bool isBase64Text(std::string_view text) {
    std::size_t body = text.size();
    while (body > 0 && text.size() - body < 2 && text[body - 1] == '=') --body;
    if (body < text.size() && text.size() % 4 != 0) return false;
    if (body % 4 == 1) return false;
    for (std::size_t i = 0; i < body; ++i)
        if (!isBase64Character(text[i])) return false;
    return true;
}

AbstractLogger* logger() { return GetLogger(DeviceTokenParser::kLogTag); }

}  // namespace

bool DeviceTokenParser::ParseDeviceToken(const std::string& token, std::string& deviceId, std::string& userId,
                                         std::string& id, std::string& clientId) const {
    return ParseDeviceTokenInternal(token, deviceId, userId, id, clientId);
}

bool DeviceTokenParser::ParseDeviceTokenInternal(const std::string& token, std::string& deviceId,
                                                 std::string& userId, std::string& id,
                                                 std::string& clientId) const {
    try {
        const std::vector<std::string> parts = SplitByRegex(token, "\\.");
        if (parts.size() != 3) return false;

        const std::string& encoded = parts[1];
        if (!isBase64Text(encoded)) {
            if (AbstractLogger* log = logger()) log->Error("", "Failed in parsing device token in %s", kOperation);
            return false;
        }
        const std::string payloadText = Base64Decode(encoded);

        Json::Value payload;
        // A payload of null parses and carries no claims.
        if (!ParseJsonText(payloadText, payload)) {
            if (AbstractLogger* log = logger()) log->Error("", "Failed in parsing device token in %s", kOperation);
            return false;
        }

        // Read into locals first so a claim of the wrong type leaves the outs alone.
        std::string newId = payload.get("id", "").asString();
        std::string newUserId = payload.get("user_id", "").asString();
        std::string newDeviceId = payload.get("device_id", "").asString();
        std::string newClientId = payload.get("client_id", "").asString();
        id = std::move(newId);
        userId = std::move(newUserId);
        deviceId = std::move(newDeviceId);
        clientId = std::move(newClientId);
        return true;
    } catch (...) {
        if (AbstractLogger* log = logger()) log->Error("", "Exception thrown in %s", kOperation);
        return false;
    }
}

}  // namespace kesta::vor::internal
