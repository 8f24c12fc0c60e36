/*
 * Checks LoggingCore and Logger against an in-memory target, so routing, levels and fields can be
 * tested without a log file. The core takes the target over as a unique_ptr, while the test keeps
 * a raw pointer to read what was recorded; that pointer is good only as long as the core lives. A
 * log call goes from the logger through the core to the target registered under the matching name.
 * That target stores narrow lines with their fields and merely counts records and wide lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "core/vor_lib_factory.h"
#include "logging/logging_core.h"
#include "logging/vor_log_target.h"
#include "logging/vor_logger.h"
#include "platform/paths.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

// Records what reaches it; counts its own destruction.
class RecordingTarget final : public LogTargetBase {
public:
    // A null `destroyed` means nobody counts; otherwise the counter must outlive the target. False
    // for `initializes` makes Initialize fail, which gives a test a target that AddTarget rejects.
    explicit RecordingTarget(std::atomic<int>* destroyed, bool initializes = true)
        : LogTargetBase(L"VOR"), destroyed_(destroyed), initializes_(initializes) {}
    ~RecordingTarget() override {
        if (destroyed_) ++*destroyed_;
    }
    bool OpenStream() override { return true; }
    bool Initialize() override { return initializes_; }
    bool Close() override { return true; }
    bool WriteRecord(std::wstring_view, std::wstring_view, std::wstring_view, std::wstring_view,
                     std::wstring_view) override {
        ++records;
        return true;
    }
    bool WriteNarrow(LogLevel level, std::wstring_view, std::wstring_view, std::wstring_view field3,
                     std::wstring_view field4, const char* tag1, const char*, const char* format, va_list* args,
                     std::int64_t) override {
        std::string text = format;
        if (args) {
            char buf[256];
            va_list copy;
            // Formats from a copy, because vsnprintf uses up the list it reads and this one
            // belongs to the caller. The buffer cuts text past 255 characters.
            va_copy(copy, *args);
            std::vsnprintf(buf, sizeof buf, format, copy);
            va_end(copy);
            text = buf;
        }
        // tag1 becomes a std::string, so it must not be null: a logger given a null error id has
        // to pass an empty string on.
        lines.push_back({level, std::wstring(field3), std::wstring(field4), tag1, text});
        return true;
    }
    bool WriteWide(LogLevel, std::wstring_view, std::wstring_view, std::wstring_view, std::wstring_view,
                   const wchar_t*, const wchar_t*, const wchar_t*, va_list*, std::int64_t) override {
        ++wideLines;
        return true;
    }

    struct Line {
        LogLevel level;
        std::wstring library, component;
        std::string errorId, message;
    };
    std::vector<Line> lines;
    int records = 0;
    int wideLines = 0;

private:
    std::atomic<int>* destroyed_;
    bool initializes_;
};

TEST(LoggingCore, OwnsItsTargetsAndDispatchesByName) {
    std::atomic<int> destroyed{0};
    {
        LoggingCore core;
        auto owned = std::make_unique<RecordingTarget>(&destroyed);
        // Taken before the move, which leaves `owned` null.
        RecordingTarget* target = owned.get();
        EXPECT_TRUE(core.AddTarget(std::move(owned)));
        EXPECT_EQ(target->RegistrationCount(), 1);
        EXPECT_FALSE(core.AddTarget(nullptr));
        EXPECT_FALSE(core.AddTarget(std::make_unique<RecordingTarget>(&destroyed, false)));
        EXPECT_EQ(destroyed, 1);  // a target that failed to initialise is not kept

        va_list* none = nullptr;
        core.Dispatch(L"VOR", LogLevel::info, L"s", L"VOR", L"vor-lib", L"C", "", "", "plain", none);
        core.Dispatch(L"OTHER", LogLevel::info, L"s", L"VOR", L"vor-lib", L"C", "", "", "elsewhere", none);
        core.Dispatch(nullptr, LogLevel::info, L"s", L"VOR", L"vor-lib", L"C", "", "", "nowhere", none);
        core.DispatchRecord(L"VOR", L"s", L"codec", L"device", L"user", L"");
        EXPECT_EQ(target->records, 1);
        EXPECT_EQ(destroyed, 1);
    }
    // Leaving the scope destroys the core and the target it kept, so the count goes from 1 to 2.
    EXPECT_EQ(destroyed, 2);
}

TEST(VorLogger, LevelOperationsCarryTheirFieldsAndLevels) {
    auto core = std::make_shared<LoggingCore>();
    auto owned = std::make_unique<RecordingTarget>(nullptr);
    RecordingTarget* target = owned.get();
    ASSERT_TRUE(core->AddTarget(std::move(owned)));
    Logger logger(core, L"sid", L"VOR", L"vor-lib", L"Tagged");

    logger.Trace("%s: t", "Op");
    logger.Debug("%s: d", "Op");
    logger.Info("%s: i=%d", "Op", 3);
    logger.Warn("", "%s: w", "Op");
    logger.Error("E7", "%s: e", "Op");
    logger.Fatal(nullptr, "%s: f", "Op");
    logger.Info(static_cast<const char*>(nullptr));  // a null format writes nothing
    logger.LogRecord(L"codec", L"device", L"user", L"");

    using L = LogLevel;
    // Listed in call order, so entries match by index. The call with a null format and the
    // LogRecord call must add no line, which the size check ensures before the loop indexes.
    const std::pair<L, std::string> expected[] = {{L::trace, "Op: t"}, {L::debug, "Op: d"}, {L::info, "Op: i=3"},
                                                  {L::warn, "Op: w"},  {L::error, "Op: e"}, {L::fatal, "Op: f"}};
    ASSERT_EQ(target->lines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(target->lines[i].level, expected[i].first);
        EXPECT_EQ(target->lines[i].message, expected[i].second);
        EXPECT_EQ(target->lines[i].library, L"vor-lib");
        EXPECT_EQ(target->lines[i].component, L"Tagged");
    }
    EXPECT_EQ(target->lines[4].errorId, "E7");
    EXPECT_EQ(target->lines[5].errorId, "");
    EXPECT_EQ(target->records, 1);
}

}  // namespace
