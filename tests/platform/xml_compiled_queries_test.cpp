/*
 * Checks that a compiled query is kept and lent out again, that a text already on loan gets a
 * second compilation, and that threads sharing the same texts still get right answers. Whether a
 * compilation took place is read from the dictionary of the context passed in: it starts empty and
 * gains names when a query is compiled with that context.
 */
#include "platform/xml/compiled_queries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/xml_document.h"

namespace {

using platform::xml::LentQuery;

// A quiet context (rejected texts stay off stderr, as with the documents'
// contexts) whose dictionary takes the names of what is compiled with it.
class CompilingContext {
public:
    CompilingContext() : dict_(xmlDictCreate()), context_(xmlXPathNewContext(nullptr)) {
        if (!context_) return;
        context_->error = [](void*, xmlError*) {};
        context_->dict = dict_;
    }
    ~CompilingContext() {
        // The context points to the dictionary without owning it, so the context goes first and
        // the dictionary after it.
        xmlXPathFreeContext(context_);
        xmlDictFree(dict_);
    }
    // A copy would free the same two pointers a second time.
    CompilingContext(const CompilingContext&) = delete;
    CompilingContext& operator=(const CompilingContext&) = delete;

    xmlXPathContext* get() const { return context_; }
    bool compiledWith() const { return xmlDictSize(dict_) > 0; }

private:
    xmlDict* dict_;
    xmlXPathContext* context_;
};

TEST(XmlCompiledQueries, AQueryIsCompiledOnceAndLentToOneEvaluationAtATime) {
    const std::string text = "compiled-queries-test/a";
    CompilingContext first, again, meanwhile, rejected;
    ASSERT_NE(first.get(), nullptr);
    ASSERT_NE(again.get(), nullptr);
    ASSERT_NE(meanwhile.get(), nullptr);
    ASSERT_NE(rejected.get(), nullptr);
    // Outlives the loan it is taken from, but just its address is compared later; it is not
    // dereferenced.
    xmlXPathCompExpr* compiled = nullptr;
    {
        LentQuery lent(text, first.get());
        compiled = lent.get();
        ASSERT_NE(compiled, nullptr);
        EXPECT_TRUE(first.compiledWith());
    }
    {
        LentQuery lent(text, again.get());
        EXPECT_EQ(lent.get(), compiled);
        EXPECT_FALSE(again.compiledWith());  // the kept one, not compiled again
        LentQuery other(text, meanwhile.get());
        ASSERT_NE(other.get(), nullptr);
        EXPECT_NE(other.get(), compiled);  // the kept one is out
        EXPECT_TRUE(meanwhile.compiledWith());
    }
    EXPECT_EQ(LentQuery("compiled-queries-test/[", rejected.get()).get(), nullptr);
}

// Documents on several threads ask the same texts: each answer is its own document's.
TEST(XmlCompiledQueries, ThreadsAskingTheSameTextsGetTheirOwnDocumentsAnswers) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 100; ++i) {
                // Thread and round make each value unique, such as "2-17", so an answer from
                // another document shows up as wrong.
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
