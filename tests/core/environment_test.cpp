/*
 * Checks how the environment number is chosen and what depends on it: the identity service URL,
 * the endpoint of new sessions and the default client values. The selection tests put a name into
 * the VOR_ENVIRONMENT variable, a file in the temp folder or a file under the common program files
 * folder, and then ask for the result. The last two tests pass the number straight to
 * KestaEndpointConfig and ApplicationConfig.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "core/application_config.h"
#include "core/endpoint_config.h"
#include "core/environment.h"
#include "core/library_settings.h"
#include "platform/paths.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

class EnvironmentSelection : public testsupport::HermeticTest {
protected:
    // The final 1 makes setenv replace an earlier value, so one test can switch environments
    // several times.
    void variable(const char* value) { ::setenv("VOR_ENVIRONMENT", value, 1); }
    void tempFile(const std::string& text) { testsupport::writeFile(platform::tempFolder() / "VOR_ENVIRONMENT", text); }
    void commonFile(const std::string& text) {
        testsupport::writeFile(platform::commonProgramFilesX86Folder() / "Kesta" / "VOR_ENVIRONMENT", text);
    }
    std::pair<bool, Environment> select() {
        // 99 is not a result the tests expect from a source, so it shows whether GetEnvironment
        // wrote to its argument when it found nothing.
        Environment e = 99;
        bool found = GetEnvironment(e);
        return {found, e};
    }
};

TEST_F(EnvironmentSelection, NamesSelectTheirEnvironment) {
    // Case does not matter in these names and spaces around them are dropped, so " stg " gives 2.
    // A tab is not dropped: "\tDEV" matches no name and gets 5, as "anything" does. An unknown
    // name therefore still counts as found.
    const std::pair<const char*, Environment> cases[] = {
        {"DEV", 1}, {"dev", 1}, {"qa", 1}, {"QA", 1}, {"STAGE", 2}, {"stg", 2}, {" stg ", 2}, {"PPD", 2},
        {"PROD", 5}, {"prd", 5}, {"production", 5}, {"Production", 5}, {"anything", 5}, {"\tDEV", 5},
    };
    for (const auto& [name, expected] : cases) {
        variable(name);
        EXPECT_EQ(select(), std::make_pair(true, expected)) << '"' << name << '"';
    }
}

// Sources are added from the weakest to the strongest, and each must take over from the one
// before: the common file gives 1, the temp file 2, and the variable 5 at the end. The blank
// values in between must uncover the next source down.
TEST_F(EnvironmentSelection, SourcesAreReadInOrderAndBlankCountsAsAbsent) {
    EXPECT_EQ(select(), std::make_pair(false, Environment{99}));  // nothing set: caller's value stays
    commonFile("QA\r\nPROD\r\n");
    EXPECT_EQ(select(), std::make_pair(true, Environment{1}));  // first line only
    tempFile("PPD\n");
    EXPECT_EQ(select(), std::make_pair(true, Environment{2}));
    variable("   ");
    EXPECT_EQ(select(), std::make_pair(true, Environment{2}));  // blank variable falls through
    tempFile("  \n");
    EXPECT_EQ(select(), std::make_pair(true, Environment{1}));  // blank file falls through
    variable("prod");
    EXPECT_EQ(select(), std::make_pair(true, Environment{5}));
}

TEST_F(EnvironmentSelection, DefaultUrlFollowsTheSelection) {
    std::string url;
    // With nothing set GetEnvironment returns false, yet this call succeeds and gives the URL of
    // environment 5.
    EXPECT_TRUE(GetDefaultIdentityServiceUrl(url));
    EXPECT_EQ(url, KestaEndpointConfig(5).GetIdentityServiceUrl());
    variable("stg");
    EXPECT_TRUE(GetDefaultIdentityServiceUrl(url));
    EXPECT_EQ(url, KestaEndpointConfig(2).GetIdentityServiceUrl());
}

TEST_F(EnvironmentSelection, SessionsOpenOnTheSelectedEnvironment) {
    TEVLibImpl impl;
    variable("STAGE");
    // The environment is read when a session opens. Both endpoints are checked after the variable
    // has changed to PROD, so the first session must have kept the URL of environment 2.
    TEVRef staged = impl.createRef(nullptr, 0);
    variable("PROD");
    TEVRef produced = impl.createRef(nullptr, 0);
    std::wstring key;
    // The registry is searched by a key made from the reference. The result of find is used
    // without a check, so both sessions have to be open until these lookups are done.
    refToSharedObjectKey(staged, key);
    EXPECT_EQ(SharedObjectRegistry::getInstance().find(key)->text(SessionText::endpoint),
              KestaEndpointConfig(2).GetIdentityServiceUrl());
    refToSharedObjectKey(produced, key);
    EXPECT_EQ(SharedObjectRegistry::getInstance().find(key)->text(SessionText::endpoint),
              KestaEndpointConfig(5).GetIdentityServiceUrl());
    EXPECT_EQ(impl.releaseRef(&staged), 0);
    EXPECT_EQ(impl.releaseRef(&produced), 0);
}

TEST(EndpointTable, EveryEnvironmentHasItsBaseUrlAndTheFixedPaths) {
    // 1 and 2 share one URL, 3, 4 and 6 have none, and the default constructor gives the same URL
    // as 5.
    const KestaEndpointConfig dev(1), stage(2), three(3), four(4), prod(5), six(6), byDefault;
    EXPECT_EQ(dev.GetIdentityServiceUrl(), stage.GetIdentityServiceUrl());
    EXPECT_NE(stage.GetIdentityServiceUrl(), prod.GetIdentityServiceUrl());
    for (const auto* c : {&dev, &stage, &prod}) EXPECT_EQ(c->GetIdentityServiceUrl().rfind("https://", 0), 0u);
    for (const auto* c : {&three, &four, &six}) EXPECT_EQ(c->GetIdentityServiceUrl(), "");
    EXPECT_EQ(byDefault.GetIdentityServiceUrl(), prod.GetIdentityServiceUrl());
    EXPECT_EQ(prod.GetTokenPath(), "/tev/token/v1");
    EXPECT_EQ(prod.GetProfilePath(), "/tev/profile/v1");
    EXPECT_EQ(prod.GetInvalidateTokenPath(), "/tev/invalidate_token/v1");
    EXPECT_EQ(prod.GetJumpTokenPath(), "/tev/jumptoken/v1");
    EXPECT_EQ(prod.GetAuthorizePath(), "/tev/authorize/v1");
    EXPECT_EQ(prod.GetPostAuthWorkflowPath(), "/v1/workflow/post_auth");
    EXPECT_EQ(prod.GetManageAccountWorkflowPath(), "/v1/workflow/manage_account");
    EXPECT_EQ(prod.GetAlternateUserWorkflowPath(), "/v1/workflow/auth/alternate_user");
    EXPECT_EQ(prod.GetErrorNotificationWorkflowPath(), "/v1/workflow/error_notification");
}

TEST(ApplicationConfigDefaults, AnyEmptyClientValueTakesAllThreeDefaults) {
    // An absent setting becomes an empty string here, and the length check then ends the test
    // before the comparison below could pass on two empty secrets.
    const std::string secret = GetLibrarySetting(kSettingDefaultClientSecret).value_or("");
    ASSERT_EQ(secret.size(), 36u);
    // Only the secret is empty, yet "mine" and "myscope" are replaced as well: the three values
    // are taken as a set, so a caller's ID is not paired with the default secret.
    ApplicationConfig partial("mine", "", "myscope", "1.10.5.63", "WINDOWS_64", "os", 2);
    EXPECT_EQ(partial.ClientId(), "vor_refapp1");
    EXPECT_EQ(partial.ClientSecret(), secret);
    EXPECT_EQ(partial.Scope(), "openid,KestaID");
    EXPECT_EQ(partial.IdentityServiceUrl(), KestaEndpointConfig(2).GetIdentityServiceUrl());

    ApplicationConfig given("id", "secret", "scope", "v", "p", "os", 5);
    EXPECT_EQ(given.ClientId(), "id");
    EXPECT_EQ(given.ClientSecret(), "secret");
    EXPECT_EQ(given.Scope(), "scope");

    // Environment 6 has no defaults, so empty values stay empty. Environment 4 does have them,
    // although its URL is empty.
    ApplicationConfig unknown("", "", "", "v", "p", "os", 6);
    EXPECT_EQ(unknown.ClientId(), "");
    EXPECT_EQ(unknown.IdentityServiceUrl(), "");
    EXPECT_EQ(ApplicationConfig("", "", "", "v", "p", "os", 4).ClientId(), "vor_refapp1");
}

}  // namespace
