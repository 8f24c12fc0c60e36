#include <gtest/gtest.h>

#include <fstream>

#include "core/library_settings.h"
#include "platform/module.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

class Settings : public testsupport::HermeticTest {
protected:
    Settings() {
        for (const char* v : {"TEVLIB_SETTINGS_FILE", "TEVLIB_DEFAULT_CLIENT_SECRET", "TEVLIB_FALLBACK_DEVICE_HASH"})
            env_.unset(v);
    }
    testsupport::ScopedEnv env_;
};

// The value a key has in the settings file shipped beside the code.
std::string shippedValue(const std::string& key) {
    std::ifstream in(platform::libraryFolder() / "tevlib.conf");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

TEST_F(Settings, ReadsTheFileBesideTheLibrary) {
    const std::string shipped = shippedValue(std::string(kSettingFallbackDeviceHash));
    ASSERT_EQ(shipped.size(), 64u);
    EXPECT_EQ(GetLibrarySetting(kSettingFallbackDeviceHash), shipped);
    EXPECT_TRUE(GetLibrarySetting(kSettingDefaultClientSecret));
}

TEST_F(Settings, TheEnvironmentNamesAnotherFile) {
    const auto file = root_.path() / "settings" / "custom.conf";
    testsupport::writeFile(file,
                           "# settings for the test\n\n"
                           "  default_client_secret = 11111111-2222-3333-4444-555555555555  \r\n"
                           "#fallback_device_hash=commented\n"
                           "not a setting\n"
                           "other=with=equals\n");
    env_.set("TEVLIB_SETTINGS_FILE", file.string());
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(GetLibrarySetting("other"), "with=equals");
    // The named file replaces the shipped one entirely.
    EXPECT_EQ(GetLibrarySetting(kSettingFallbackDeviceHash), std::nullopt);
    env_.set("TEVLIB_SETTINGS_FILE", (root_.path() / "missing.conf").string());
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), std::nullopt);
}

TEST_F(Settings, APerSettingVariableWinsOverTheFile) {
    const auto file = root_.path() / "t.conf";
    testsupport::writeFile(file, "fallback_device_hash=from-file\ndefault_client_secret=file-secret\n");
    env_.set("TEVLIB_SETTINGS_FILE", file.string());
    env_.set("TEVLIB_FALLBACK_DEVICE_HASH", "from-env");
    EXPECT_EQ(GetLibrarySetting(kSettingFallbackDeviceHash), "from-env");
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "file-secret");
    env_.set("TEVLIB_DEFAULT_CLIENT_SECRET", "env-secret");
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "env-secret");
    env_.set("TEVLIB_DEFAULT_CLIENT_SECRET", "");  // empty counts as unset
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "file-secret");
}

TEST_F(Settings, AMissingSettingIsNullopt) {
    EXPECT_EQ(GetLibrarySetting("no_such_setting"), std::nullopt);
    EXPECT_EQ(GetLibrarySetting(""), std::nullopt);
}

}  // namespace
