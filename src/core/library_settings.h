// Settings supplied with the library rather than written into its code: the
// default client secret, the fallback device hash and the two client secrets
// of the device-token profile migration. They come from a settings
// file installed beside the library, each overridable through the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kSettingDefaultClientSecret = "default_client_secret";
inline constexpr std::string_view kSettingFallbackDeviceHash = "fallback_device_hash";
inline constexpr std::string_view kSettingMigrationClientSecretProduction = "migration_client_secret_production";
inline constexpr std::string_view kSettingMigrationClientSecretOther = "migration_client_secret_other";

// The setting's value, or nullopt when it is set nowhere. Values are never logged.
std::optional<std::string> GetLibrarySetting(std::string_view name);
