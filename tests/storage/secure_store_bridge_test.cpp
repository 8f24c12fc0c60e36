/*
 * Exercises the secure store functions that share the bridge mutex: how the first call sets up the
 * library, what codes the operations answer, and which locks a call holds while it waits. Values,
 * the principal and the profile are written and read back through these functions, and once
 * written by way of TEVLibHelper. Library setup belongs to the process, so the tests of it run in
 * child processes. The two lock order tests hold a call in the middle and look at the bridge mutex
 * from another thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "logging/legacy_logger.h"
#include "logging/log_shared.h"
#include "net/tev_lib_helper.h"
#include "support/log_reader.h"
#include "core/library_state.h"
#include "core/user_identity_mode.h"
#include "core/vor_lib_factory.h"
#include "storage/secure_store_bridge.h"
#include "storage/storage_manager.h"
#include "storage/vdi_file.h"
#include "platform/key_value_store.h"
#include "platform/named_sync.h"
#include "support/https_stand_in.h"
#include "support/scoped_env.h"
#include "support/child_check.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

// Builds a three-part token whose middle part carries the user id as base64url JSON. The id is
// inserted without escaping, so it must not contain quotes or backslashes.
std::string deviceToken(const std::string& userId) {
    return "eyJhbGciOiJub25lIn0." + Base64UrlEncode("{\"user_id\":\"" + userId + "\"}") + ".sig";
}

class SecureStoreBridge : public testsupport::HermeticTest {
protected:
    // gtest creates a new fixture object for each test, so the cache is cleared before each test
    // body.
    SecureStoreBridge() { StorageManager::ClearProxyCacheForTesting(); }
};

// Runs in a child that must start with an empty library state and end with code 0; its environment
// changes do not reach the parent. The eight threads write to separate elements of seen, so the
// vector needs no lock, and a set of size 1 shows that they all got the same mutex. Switching
// VOR_ENVIRONMENT to prod afterwards and calling again must leave staging in place, because only
// the first call configures the layer.
TEST_F(SecureStoreBridge, TheFirstCallConfiguresTheCurrentLayerOnceEvenWhenThreadsRace) {
    EXPECT_EXIT(
        {
            ::setenv("VOR_ENVIRONMENT", "stage", 1);
            CHILD_CHECK(GetLibraryState().empty());
            std::vector<std::thread> threads;
            std::vector<std::mutex*> seen(8);
            for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = getSecureStoreMutex(); });
            for (auto& t : threads) t.join();
            CHILD_CHECK(std::set<std::mutex*>(seen.begin(), seen.end()).size() == 1);
            CHILD_CHECK(GetLibraryState() == "WORKFLOW_STATE");
            const ApplicationConfig* config = VorLibFactory::GetInstance().GetApplicationConfig();
            CHILD_CHECK(config && config->GetEnvironment() == kEnvironmentStaging);
            CHILD_CHECK(config->ClientId() == "vor_refapp1");
            CHILD_CHECK(VorLibFactory::GetInstance().GetWorkflowConfig()->Locale().empty());
            ::setenv("VOR_ENVIRONMENT", "prod", 1);
            getSecureStoreMutex();
            CHILD_CHECK(VorLibFactory::GetInstance().GetApplicationConfig()->GetEnvironment() == kEnvironmentStaging);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A value of blanks counts as no override, so environment 5 is installed. The child process keeps
// this setup out of the other tests.
TEST_F(SecureStoreBridge, WithoutAnOverrideProductionIsInstalled) {
    EXPECT_EXIT(
        {
            ::setenv("VOR_ENVIRONMENT", "   ", 1);
            getSecureStoreMutex();
            CHILD_CHECK(VorLibFactory::GetInstance().GetApplicationConfig()->GetEnvironment() == 5);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SecureStoreBridge, ValuesPrincipalAndProfileGoThroughTheBridge) {
    std::mutex* lock = getSecureStoreMutex();
    std::string value = "untouched";
    // A missing value answers 1 and a success 0. Deleting an entry that is already gone answers 1
    // as well.
    EXPECT_EQ(getValueFromSecureStore(lock, "Kesta Proxy Username", "Username", value), 1);
    EXPECT_EQ(setValueInSecureStore(lock, "Kesta Proxy Username", "Username", "alice"), 0);
    EXPECT_EQ(getValueFromSecureStore(lock, "Kesta Proxy Username", "Username", value), 0);
    EXPECT_EQ(value, "alice");
    EXPECT_EQ(deleteValueFromSecureStore(lock, "Kesta Proxy Username", "Username"), 0);
    EXPECT_EQ(deleteValueFromSecureStore(lock, "Kesta Proxy Username", "Username"), 1);

    // Both outputs start with a marker, so the checks after the failed read show that it leaves
    // them unchanged.
    std::string token = "before", id = "before";
    EXPECT_EQ(getPrincipalFromSecureStore(lock, token, id), 1);
    EXPECT_EQ(token, "before");
    EXPECT_EQ(id, "before");
    EXPECT_EQ(removePrincipalFromSecureStore(lock, deviceToken("u")), 3);  // nothing stored

    ASSERT_EQ(savePrincipalInSecureStore(lock, deviceToken("u"), "device-9"), 0);
    EXPECT_EQ(getPrincipalFromSecureStore(lock, token, id), 0);
    EXPECT_EQ(token, deviceToken("u"));
    EXPECT_EQ(id, "device-9");

    std::string profile;
    EXPECT_EQ(getProfileInfoFromSecureStore(lock, profile), 1);
    ASSERT_EQ(saveProfileInfoInSecureStore(lock, "<UserData/>", "device-9"), 0);
    EXPECT_EQ(getProfileInfoFromSecureStore(lock, profile), 0);
    EXPECT_EQ(profile, "<UserData/>");
    EXPECT_EQ(deleteProfileInfoFromSecureStore(lock), 0);

    // A token for another user gives 3, the same code as an empty store, so only the read that
    // follows shows that the record was kept. That read also shows that deleting the profile left
    // the principal alone.
    EXPECT_EQ(removePrincipalFromSecureStore(lock, deviceToken("someone-else")), 3);
    EXPECT_EQ(getPrincipalFromSecureStore(lock, token, id), 0);  // still there
    EXPECT_EQ(removePrincipalFromSecureStore(lock, deviceToken("u")), 0);
    EXPECT_EQ(getPrincipalFromSecureStore(lock, token, id), 1);
}

// In the process's own root, where the legacy log is written.
TEST(SecureStoreBridgeLegacyHelper, StoresTokenAndProfile) {
    ::Logger::getInstance().initialize();
    TEVLibHelper helper;
    // Taken before the calls, so that the lines they log count as new.
    testsupport::LogCursor log;
    EXPECT_TRUE(helper.saveDeviceToken("device-3", deviceToken("u3")));
    EXPECT_TRUE(helper.saveProfileInfo("device-3", "<UserData/>"));
    // An empty identifier is refused, and this call accounts for the ERROR line looked for at the
    // end.
    EXPECT_FALSE(helper.saveProfileInfo("", "<UserData/>"));
    std::string token, id, profile;
    // Reading through the bridge shows that the helper writes to the same store as these
    // functions.
    std::mutex* lock = getSecureStoreMutex();
    EXPECT_EQ(getPrincipalFromSecureStore(lock, token, id), 0);
    EXPECT_EQ(id, "device-3");
    EXPECT_EQ(getProfileInfoFromSecureStore(lock, profile), 0);
    EXPECT_EQ(profile, "<UserData/>");
    // The expected lines are searched for rather than matched as a full list, so other lines
    // logged by the same calls do not matter.
    const auto info = log.newMessages("INFO");
    EXPECT_NE(std::find(info.begin(), info.end(), "saveDeviceToken: Successfully saved Device Token"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "saveProfileInfo: Successfully saved Kesta Profile Info"), info.end());
    const auto errors = log.newMessages("ERROR");
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Failed to Save User Profile Info in TEVLibHelper::saveProfileInfo"),
              errors.end());
}

TEST_F(SecureStoreBridge, CallsFromManyThreadsSerialiseWithoutDeadlock) {
    std::mutex* lock = getSecureStoreMutex();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own target, so it must read back exactly what it just wrote,
            // whatever the others do.
            const std::string target = "Kesta Thread " + std::to_string(t);
            for (int i = 0; i < 20; ++i) {
                const std::string v = std::to_string(i);
                std::string read;
                if (setValueInSecureStore(lock, target, "k", v) != 0 ||
                    getValueFromSecureStore(lock, target, "k", read) != 0 || read != v)
                    ++failures;
                // The even threads mix in principal reads, so two kinds of call compete for the
                // mutex. The result is ignored, as this test stores no principal.
                if (t % 2 == 0) {
                    std::string token, id;
                    getPrincipalFromSecureStore(lock, token, id);
                }
            }
        });
    }
    // A deadlock would show here as a join that does not return.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
}

// A save holds the bridge through its identity update: while the service is
// still answering the update's grant, a read through the bridge has to wait.
TEST_F(SecureStoreBridge, AReadWaitsWhileASaveRunsItsIdentityUpdate) {
    std::mutex* lock = getSecureStoreMutex();
    testsupport::ScopedEnv env;
    testsupport::HttpsStandIn service(root_.path() / "service", "identity.kesta.com");
    service.routeLibraryHere(env, "identity.kesta.com");
    std::atomic<bool> bridgeHeldDuringUpdate{false};
    std::atomic<bool> readDone{false};
    std::mutex readerLock;  // the reader starts on the server's thread and is joined here
    std::thread reader;
    // The service answers with an error, yet the save below must still return 0.
    testsupport::ScriptedAnswer grant = testsupport::answer(200, R"({"error":"server_busy"})");
    grant.whileAnswering = [&] {
        // This runs on the server's thread, not on the one that is saving. try_lock is only
        // defined for a thread that does not already own the mutex.
        const bool held = !lock->try_lock();
        // A successful try_lock has taken the mutex, so it must be given back or the reader would
        // block on it.
        if (!held) lock->unlock();
        bridgeHeldDuringUpdate = held;
        {
            std::lock_guard<std::mutex> guard(readerLock);
            reader = std::thread([&] {
                std::string value;
                getValueFromSecureStore(lock, "Kesta Probe", "k", value);
                readDone = true;
            });
        }
        // Gives the reader time to reach the mutex. While the save holds the bridge the read
        // cannot finish, so a slow machine does not make the check below fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(readDone.load());  // still waiting for the save
    };
    service.script({grant});
    EXPECT_EQ(savePrincipalInSecureStore(lock, deviceToken("user-1"), "id-1"), 0);
    // Without a request the hook would not have run, and nothing above would have been tested.
    EXPECT_FALSE(service.received().empty());
    {
        std::lock_guard<std::mutex> guard(readerLock);
        // The reader exists only if the hook ran, and joining a thread that was not started would
        // throw.
        ASSERT_TRUE(reader.joinable());
        reader.join();
    }
    EXPECT_TRUE(bridgeHeldDuringUpdate);
    EXPECT_TRUE(readDone.load());
}

// The bridge mutex comes first, the store's own (here the encrypted per-user
// file's named mutex) second: a bridge call that waits for the store already
// holds the bridge.
TEST_F(SecureStoreBridge, TheBridgeIsTakenBeforeTheStoresOwnMutex) {
    auto machine = platform::KeyValueStore::openMachine(platform::KeyValueAccess::readWrite);
    ASSERT_NE(machine, nullptr);
    // Turns on the per-user identity before the save, so that the principal goes to the encrypted
    // file whose mutex this test holds.
    ASSERT_EQ(machine->writeText(kUserSpecificIdentityKey, kUserSpecificIdentityValue, "1"), platform::kErrorSuccess);
    ASSERT_TRUE(VorLibFactory::GetInstance().IsUserSpecificIdentityEnabled());
    std::mutex* lock = getSecureStoreMutex();
    // Has to precede the wait on the file's mutex below: the save needs that mutex too, and the
    // reader needs a record to find.
    ASSERT_EQ(savePrincipalInSecureStore(lock, deviceToken("user-1"), "id-1"), 0);

    // The name is derived from the storage path and must match the one the store uses. With
    // another name the test would hold an unrelated mutex and the reader would run straight
    // through.
    NamedMutexHolder& fileMutex =
        VorLibFactory::GetInstance().GetNamedMutex(VDIMutexName(GetVDIStoragePath(L"Kesta User Info")));
    ASSERT_NE(fileMutex.mutex, nullptr);
    ASSERT_EQ(fileMutex.mutex->wait(platform::kInfinite), platform::WaitResult::signaled);
    std::atomic<bool> readDone{false};
    std::thread reader([&] {
        std::string token, id;
        EXPECT_EQ(getPrincipalFromSecureStore(lock, token, id), 0);
        EXPECT_EQ(id, "id-1");
        readDone = true;
    });
    // The reader gets as far as the file's mutex, holding the bridge.
    bool bridgeTaken = false;
    // The deadline turns a reader that is not seen holding the bridge into a failed check instead
    // of an endless loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!bridgeTaken && std::chrono::steady_clock::now() < until) {
        // Getting the lock means that the reader is not there yet. It is released at once, and the
        // pause leaves the reader room to take it.
        if (lock->try_lock()) {
            lock->unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            bridgeTaken = true;
        }
    }
    // A bridge seen as taken once could belong to a call just passing through. After 50 ms more it
    // must still be held and the read still unfinished, which shows that the reader is waiting for
    // the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(bridgeTaken);
    EXPECT_FALSE(readDone.load());
    if (lock->try_lock()) {
        ADD_FAILURE() << "the bridge was free while a bridge call waited for the store";
        lock->unlock();
    }
    // Must come before the join, since the reader cannot finish while the file's mutex is held
    // here.
    fileMutex.mutex->release();
    reader.join();
    EXPECT_TRUE(readDone.load());
}

}  // namespace
