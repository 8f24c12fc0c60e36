/*
 * Checks that a shared library is unloaded by its last dlclose until its pin_now has been called,
 * and stays loaded afterwards.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

bool stillLoaded() {
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already there. That
    // handle counts as a reference, so it is closed again.
    void* h = dlopen(PIN_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

TEST(ModulePin, APinnedLibrarySurvivesItsLastClose) {
    if (stillLoaded()) GTEST_SKIP() << "pinned by an earlier run in this process";
    void* h = dlopen(PIN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    dlclose(h);
    ASSERT_FALSE(stillLoaded());  // unpinned: the last close unloads it

    h = dlopen(PIN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    auto pin = reinterpret_cast<int (*)()>(dlsym(h, "pin_now"));
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin(), 1);
    dlclose(h);
    EXPECT_TRUE(stillLoaded());
}

}  // namespace
