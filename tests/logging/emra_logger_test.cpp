/*
 * Checks named log-target registration and the logger on top of it by writing records and reading
 * the log file back. A target gets its file, is added to a registry under the name L"IKT", and is
 * then reached either by dispatching to that name or through a logger built with the same name.
 * The target counts its registrations across registries, so its file stays open until the last one
 * is removed.
 */
#include <gtest/gtest.h>

#include "logging/emra_logger.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "support/log_file_reader.h"
#include "platform/process.h"
#include "support/test_root.h"

namespace {

using logtest::fieldsOf;
using logtest::readLog;

class EmraRegistry : public testsupport::HermeticTest {};
class EmraLogger : public testsupport::HermeticTest {};

TEST_F(EmraRegistry, RegistersOncePerNameAndClosesAtTheLastRegistration) {
    emra::LogTargetRegistry first;
    emra::LogTargetRegistry second;
    emra::LogTargetDefault target;
    ASSERT_TRUE(target.setLogFile());

    EXPECT_FALSE(first.addTarget(nullptr));
    EXPECT_FALSE(first.removeTarget(nullptr));
    // Removal succeeds when the registry has nothing under that name, but fails further down once
    // the name is present with a different target.
    EXPECT_TRUE(first.removeTarget(&target)) << "a name not registered at all";

    EXPECT_TRUE(first.addTarget(&target));
    EXPECT_TRUE(first.addTarget(&target));
    EXPECT_EQ(first.targetCount(L"IKT"), 1u);
    // Adding the same target again reports success without raising the count, so one removal per
    // registry is enough.
    EXPECT_EQ(target.registrationCount(), 1);
    first.dispatch(L"IKT", LogLevel::info, L"", L"", L"", L"", L"", L"", L"once", nullptr);
    first.dispatch(L"other", LogLevel::info, L"", L"", L"", L"", L"", L"", L"nowhere", nullptr);
    first.dispatch(nullptr, LogLevel::info, L"", L"", L"", L"", L"", L"", L"nowhere", nullptr);
    // Of the three dispatches only the first leaves a line; an unknown or null logger name reaches
    // no target.
    EXPECT_EQ(readLog(target.fullPath()).lines.size(), 1u);

    emra::LogTargetDefault stranger;
    ASSERT_TRUE(stranger.setLogFile(L"Other.log"));
    EXPECT_FALSE(first.removeTarget(&stranger)) << "same name, but not in the list";

    ASSERT_TRUE(second.addTarget(&target));
    // One registration in each registry makes 2; the removals below take it to 1, still open, then
    // 0, closed.
    EXPECT_EQ(target.registrationCount(), 2);
    EXPECT_TRUE(first.removeTarget(&target));
    EXPECT_TRUE(target.opened()) << "still registered elsewhere";
    EXPECT_TRUE(second.removeTarget(&target));
    EXPECT_FALSE(target.opened());
    EXPECT_EQ(target.registrationCount(), 0);
    EXPECT_EQ(second.targetCount(L"IKT"), 0u);
}

TEST_F(EmraRegistry, ATargetThatCannotInitializeIsNotRegistered) {
    emra::LogTargetRegistry registry;
    emra::LogTargetDefault target;
    EXPECT_FALSE(target.setLogFile(L"no/such.log"));
    EXPECT_FALSE(registry.addTarget(&target));
    EXPECT_EQ(registry.targetCount(L"IKT"), 0u);
}

TEST_F(EmraLogger, StampsContextFieldsAndTagsAndFormatsOnce) {
    emra::LogTargetRegistry registry;
    emra::LogTargetDefault target;
    ASSERT_TRUE(target.setLogFile());
    ASSERT_TRUE(registry.addTarget(&target));
    emra::Logger logger(L"IKT", registry);
    for (int i = 1; i <= 4; ++i) logger.setContextField(i, L"c" + std::to_wstring(i));

    logger.warn("Tag", "n=%d %s", 5, "five");
    logger.info(L"wide %ls", L"text");
    // The argument itself contains %s, so a second formatting pass would corrupt the message.
    logger.log(LogLevel::error, nullptr, "T2", "%s", "kept %s");
    logger.fatal(L"W", L"%d%%", 100);
    logger.trace("below the threshold");
    logger.debug(L"below the threshold");
    logger.info(static_cast<const char*>(nullptr));

    struct Expected {
        std::wstring level, tag1, tag2, message;
    };
    const Expected expected[] = {
        {L"[WARN]", L"Tag", L"", L"n=5 five"},
        {L"[INFO]", L"", L"", L"wide text"},
        {L"[ERROR]", L"", L"T2", L"kept %s"},
        {L"[FATAL]", L"W", L"", L"100%"},
    };
    const auto log = readLog(target.fullPath());
    // Seven calls leave four lines, because trace, debug and the null format write nothing.
    // Stopping on a mismatch also keeps the loop from indexing past expected.
    ASSERT_EQ(log.lines.size(), std::size(expected));
    for (std::size_t i = 0; i < log.lines.size(); ++i) {
        const auto f = fieldsOf(log.lines[i]);
        ASSERT_EQ(f.size(), 10u);
        EXPECT_EQ(f[1], expected[i].level);
        EXPECT_EQ((std::vector<std::wstring>(f.begin() + 2, f.begin() + 6)),
                  (std::vector<std::wstring>{L"c1", L"c2", L"c3", L"c4"}));
        EXPECT_EQ(f[6], expected[i].tag1);
        EXPECT_EQ(f[7], expected[i].tag2);
        // Holds because the records were logged from this same thread.
        EXPECT_EQ(f[8], std::to_wstring(platform::currentThreadId()));
        EXPECT_EQ(f[9], expected[i].message);
    }
    // The target is declared after the registry and is destroyed first, so it is deregistered
    // while both still exist.
    registry.removeTarget(&target);
}

TEST_F(EmraLogger, TheTargetCutsFormattedMessagesAt4094Characters) {
    emra::LogTargetRegistry registry;
    emra::LogTargetDefault target;
    ASSERT_TRUE(target.setLogFile());
    ASSERT_TRUE(registry.addTarget(&target));
    emra::Logger logger(L"IKT", registry);
    // 5000 characters exceed the limit, so the last 906 are dropped from both the narrow and the
    // wide message.
    const std::string narrow(5000, 'n');
    const std::wstring wide(5000, L'w');
    logger.info("%s", narrow.c_str());
    logger.info(L"%ls", wide.c_str());
    const auto messages = logtest::messagesOf(readLog(target.fullPath()));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], std::wstring(4094, L'n'));
    EXPECT_EQ(messages[1], std::wstring(4094, L'w'));
    registry.removeTarget(&target);
}

}  // namespace
