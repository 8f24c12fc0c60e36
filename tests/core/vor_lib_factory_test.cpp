/*
 * Checks the factory that hands out configurations, loggers and identifiers, together with the
 * library state that follows its setup. Installing the application config and then the workflow
 * config moves the state forward, and shutdown ends it for the whole process. Tests that would
 * leave such process-wide traces run in a child process, while the others build a VorLibFactory of
 * their own, since what it caches belongs to the instance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <thread>

#include "core/library_state.h"
#include "core/session_identifier.h"
#include "core/user_identity_mode.h"
#include "core/vor_lib_factory.h"
#include "logging/log_shared.h"
#include "logging/logging_core.h"
#include "logging/vor_logger.h"
#include "net/identity_client_config.h"
#include "platform/key_value_store.h"
#include "platform/named_sync.h"
#include "platform/paths.h"
#include "support/child_check.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

// Staging is used because its endpoint table differs from the one a factory without a
// configuration falls back to.
std::unique_ptr<ApplicationConfig> stagingConfig() {
    return std::make_unique<ApplicationConfig>("", "", "", "1.10.5.63", "WINDOWS_64", "os", kEnvironmentStaging);
}

TEST(LibraryLifecycleDeathTest, RunsFromEmptyThroughWorkflowToAFinalShutdown) {
    // Runs in a child because shutdown cannot be undone: afterwards GetLogger returns null, which
    // would break later tests in the same process. Setting INIT_STATE by hand and announcing again
    // must still end in SHUTDOWN_STATE. _Exit leaves without running static destructors.
    EXPECT_EXIT(
        {
            CHILD_CHECK(GetLibraryState().empty());
            VorLibFactory& factory = VorLibFactory::GetInstance();
            factory.SetApplicationConfig(stagingConfig());
            CHILD_CHECK(GetLibraryState() == "INIT_STATE");
            factory.SetWorkflowConfig(std::make_unique<WorkflowConfig>("", "", ""));
            CHILD_CHECK(GetLibraryState() == "WORKFLOW_STATE");
            CHILD_CHECK(GetLogger("Before") != nullptr);
            AnnounceShutdown();
            CHILD_CHECK(GetLibraryState() == "SHUTDOWN_STATE");
            SetLibraryState("INIT_STATE");
            AnnounceShutdown();
            CHILD_CHECK(GetLibraryState() == "SHUTDOWN_STATE");
            CHILD_CHECK(GetLogger("After") == nullptr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VorLibFactory, SameTagSameLoggerAndEachTagItsOwn) {
    AbstractLogger* a = GetLogger("ComponentA");
    AbstractLogger* b = GetLogger("ComponentB");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Loggers are kept by tag, so asking again gives the same pointer and callers may hold on to
    // it.
    EXPECT_EQ(GetLogger("ComponentA"), a);
    EXPECT_NE(a, b);
    // An earlier caller keeps its tag after another component asked for a logger.
    EXPECT_EQ(static_cast<Logger*>(a)->Component(), L"ComponentA");
    EXPECT_EQ(static_cast<Logger*>(b)->Component(), L"ComponentB");
}

TEST(VorLibFactory, LogFileNamesJoinTheirParts) {
    // "default" appears only when both parts are empty. Two given parts are joined without a
    // separator: "app" and "x" make "appx".
    EXPECT_EQ(LogFileName("", ""), "VORClient_default.log");
    EXPECT_EQ(LogFileName("app", ""), "VORClient_app.log");
    EXPECT_EQ(LogFileName("", "x"), "VORClient_x.log");
    EXPECT_EQ(LogFileName("app", "x"), "VORClient_appx.log");
}

TEST(VorLibFactory, IdentityClientConfigFillsEachEmptyValueOnItsOwn) {
    // A factory of its own starts without an application config, which the next check needs; the
    // shared instance may already have one.
    VorLibFactory factory;
    EXPECT_EQ(factory.CreateIdentityClientConfig("", "", ""), nullptr);
    factory.SetApplicationConfig(stagingConfig());
    // Only the client id is passed. The empty scope and secret are filled from the application
    // config, and the given id is not overwritten.
    auto config = factory.CreateIdentityClientConfig("", "mine", "");
    ASSERT_NE(config, nullptr);
    const ApplicationConfig& app = *factory.GetApplicationConfig();
    EXPECT_EQ(config->clientId, "mine");
    EXPECT_EQ(config->clientSecret, app.ClientSecret());
    EXPECT_EQ(config->scope, app.Scope());
    EXPECT_EQ(config->identityServiceUrl, app.IdentityServiceUrl());
    auto given = factory.CreateIdentityClientConfig("s", "c", "secret");
    EXPECT_EQ(given->scope, "s");
    EXPECT_EQ(given->clientSecret, "secret");
}

TEST(VorLibFactory, EndpointTableFollowsTheInstalledEnvironment) {
    VorLibFactory factory;
    // The table is picked at each call from the installed config: number 5 while there is none,
    // number 2 once staging is set. A table fetched earlier does not follow the change.
    EXPECT_EQ(factory.CreateEndpointConfig()->GetIdentityServiceUrl(), KestaEndpointConfig(5).GetIdentityServiceUrl());
    factory.SetApplicationConfig(stagingConfig());
    EXPECT_EQ(factory.CreateEndpointConfig()->GetIdentityServiceUrl(), KestaEndpointConfig(2).GetIdentityServiceUrl());
}

TEST(VorLibFactory, DeviceTokenIdentifierIsMadeOnceWithoutAStoredPrincipal) {
    VorLibFactory factory;
    const std::string first = factory.GetIdentifierForTEVInteraction(false);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << first;
    // The first call makes the identifier and the factory keeps it. Passing true afterwards
    // returns the same one.
    EXPECT_EQ(factory.GetIdentifierForTEVInteraction(false), first);
    EXPECT_EQ(factory.GetIdentifierForTEVInteraction(true), first);
}

class VorLibFactoryStore : public testsupport::HermeticTest {};

TEST_F(VorLibFactoryStore, UserSpecificIdentityIsReadOncePerFactory) {
    // The store stays open for the whole test, so the value can be changed behind the factory's
    // back.
    auto store = platform::KeyValueStore::openMachine(platform::KeyValueAccess::readWrite);
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->writeText(kUserSpecificIdentityKey, kUserSpecificIdentityValue, "1"), platform::kErrorSuccess);
    VorLibFactory factory;
    EXPECT_TRUE(factory.IsUserSpecificIdentityEnabled());
    ASSERT_EQ(store->writeText(kUserSpecificIdentityKey, kUserSpecificIdentityValue, "0"), platform::kErrorSuccess);
    // The store now says "0", but this factory answered once already and keeps that answer; only a
    // new instance, as in the next check, reads the store again.
    EXPECT_TRUE(factory.IsUserSpecificIdentityEnabled());
    EXPECT_FALSE(VorLibFactory().IsUserSpecificIdentityEnabled());
}

TEST(VorLibFactoryDeathTest, TheNamedMutexIsOpenedOnceUnderTheFirstName) {
    // The shared factory holds its mutex from the first call on, so a child process keeps it away
    // from other tests. The second name is ignored: the same holder comes back, and no mutex
    // exists under that name.
    EXPECT_EXIT(
        {
            VorLibFactory& factory = VorLibFactory::GetInstance();
            NamedMutexHolder& first = factory.GetNamedMutex(L"Local\\tevlib-test-first-name");
            NamedMutexHolder& second = factory.GetNamedMutex(L"Local\\tevlib-test-second-name");
            CHILD_CHECK(&first == &second);
            CHILD_CHECK(first.mutex != nullptr);
            CHILD_CHECK(platform::NamedMutex::openExisting(L"Local\\tevlib-test-first-name") != nullptr);
            CHILD_CHECK(platform::NamedMutex::openExisting(L"Local\\tevlib-test-second-name") == nullptr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SessionIdentifier, IsOneTextForTheProcess) {
    const std::string text = SessionIdentifier::GetInstance().Text();
    EXPECT_TRUE(std::regex_match(text, std::regex(".{36}\\.[0-9]{13}"))) << text;
    std::string other;
    // Another thread must see the same text, so it is neither made anew for each call nor kept per
    // thread.
    std::thread([&] { other = SessionIdentifier::GetInstance().Text(); }).join();
    EXPECT_EQ(other, text);
}

}  // namespace
