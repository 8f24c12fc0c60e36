#include "platform/xml/compiled_queries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/xml_document.h"

namespace {

using platform::xml::LentQuery;

struct ContextFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};

// A context that keeps rejected texts off stderr, as the documents' contexts do.
std::unique_ptr<xmlXPathContext, ContextFree> quietContext() {
    std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(nullptr));
    if (context) context->error = [](void*, xmlError*) {};
    return context;
}

TEST(XmlCompiledQueries, AQueryIsCompiledOnceAndLentToOneEvaluationAtATime) {
    auto context = quietContext();
    ASSERT_NE(context, nullptr);
    const std::string text = "compiled-queries-test/a";
    xmlXPathCompExpr* first = nullptr;
    {
        LentQuery lent(text, context.get());
        first = lent.get();
        ASSERT_NE(first, nullptr);
        LentQuery meanwhile(text, context.get());  // the first is still out
        ASSERT_NE(meanwhile.get(), nullptr);
        EXPECT_NE(meanwhile.get(), first);
    }
    LentQuery again(text, context.get());
    EXPECT_EQ(again.get(), first);

    LentQuery rejected("compiled-queries-test/[", context.get());
    EXPECT_EQ(rejected.get(), nullptr);
}

// Documents on several threads ask the same texts: each answer is its own document's.
TEST(XmlCompiledQueries, ThreadsAskingTheSameTextsGetTheirOwnDocumentsAnswers) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 100; ++i) {
                const std::string value = std::to_string(t) + "-" + std::to_string(i);
                auto doc = platform::XmlDocument::parse("<r><v>" + value + "</v><s id=\"x\">" + value + "</s></r>");
                if (!doc || doc->firstText("r/v") != value || doc->firstText("r/s[@id=\"x\"]") != value ||
                    doc->exists("r/w"))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
