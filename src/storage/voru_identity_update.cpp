// The identity update that follows every principal save.
#include <memory>

#include "core/text_conversion.h"
#include "core/vor_lib_factory.h"
#include "net/identity_connector.h"
#include "storage/storage_manager.h"
#include "storage/user_principal_manager.h"
#include "storage/voru_commands.h"
#include "storage/voru_commands_log.h"

namespace kesta::vor::internal {
namespace {

// The service's answer to the device-token grant, which carries the profile.
IdentityServiceStatus FetchProfile(const std::string& deviceToken, const std::string& deviceId,
                                   std::wstring& profile) {
    std::unique_ptr<IdentityMgtSystemConnector> connector = VorLibFactory::GetInstance().CreateTEVConnector("", "", "");
    if (!connector) return kIdentityTransportFailure;
    return connector->FetchAccessTokenFromDeviceToken(deviceToken, deviceId, profile);
}

// The service no longer accepts the stored credentials: forget them, with the
// tokens cached for them and the OS information stored beside them. Removing
// the principal also tells the helper that the user signed out.
void ForgetRejectedIdentity() {
    VorLibFactory& factory = VorLibFactory::GetInstance();
    if (auto principals = factory.CreateUserPrincipalManager()) principals->RemoveUserPrincipal();
    if (auto connector = factory.CreateTEVConnector("", "", "")) connector->ClearTokenCaches();
    if (auto storage = factory.CreateStorageManager()) storage->RemoveUserOSInfo();
}

}  // namespace

VoruResult VoruCommands::UpdateIdentity(const std::string& deviceToken, const std::string& deviceId,
                                        std::wstring& profile) {
    static constexpr char kOperation[] = "UpdateIdentity";
    if (deviceToken.empty() || deviceId.empty()) {
        if (AbstractLogger* log = VoruLogger()) log->Error("", "%s called with invalid parameters", kOperation);
        return kVoruInvalidArgument;
    }
    VoruResult result = kVoruFailure;
    if (profile.empty()) {
        const IdentityServiceStatus status = FetchProfile(deviceToken, deviceId, profile);
        if (status != kIdentitySuccess) {
            if (AbstractLogger* log = VoruLogger())
                log->Error("", "Not Launching Selvane since Fetch Access Token failed with error %d",
                           static_cast<int>(status));
            if (status == kIdentityCredentialsInvalid) ForgetRejectedIdentity();
            profile.clear();
            result = kVoruFetchFailed;
        }
    }
    if (profile.empty()) return result;

    VoruCommandData data("updateidentity");
    data.deviceToken = deviceToken;
    data.deviceId = deviceId;
    if (!WideToUtf8(profile, data.userProfile)) return kVoruFailure;
    return WriteAndLaunch(L"--updateidentity", data, kOperation);
}

}  // namespace kesta::vor::internal
