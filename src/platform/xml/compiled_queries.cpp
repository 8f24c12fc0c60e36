// The kept compiled queries: idle ones by their text, under one lock held only
// to take or give one back.
#include "platform/xml/compiled_queries.h"

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/no_destructor.h"

namespace platform::xml {
namespace {

// Bounds for texts built from data (an account's id in a predicate): beyond
// them a query is compiled for each use, as without keeping. The library's own
// fixed texts are well under a hundred.
constexpr std::size_t kKeptTexts = 256;
constexpr std::size_t kKeptPerText = 8;  // about the evaluations of one text at a time

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

class KeptQueries {
public:
    CompiledQueryPtr take(std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = idle_.find(text);
        if (found == idle_.end() || found->second.empty()) return nullptr;
        CompiledQueryPtr query = std::move(found->second.back());
        found->second.pop_back();
        return query;
    }

    void give(std::string_view text, CompiledQueryPtr query) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = idle_.find(text);
            if (found == idle_.end() && idle_.size() < kKeptTexts)
                found = idle_.emplace(std::string(text), std::vector<CompiledQueryPtr>()).first;
            if (found != idle_.end() && found->second.size() < kKeptPerText) {
                found->second.push_back(std::move(query));
                return;
            }
        }
        // Not kept: freed outside the lock.
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::vector<CompiledQueryPtr>, TextHash, std::equal_to<>> idle_;
};

// Reached from request workers until the process ends.
KeptQueries& kept() {
    static NoDestructor<KeptQueries> queries;
    return queries.get();
}

}  // namespace

LentQuery::LentQuery(std::string_view text, xmlXPathContext* context) : text_(text), query_(kept().take(text)) {
    if (query_) return;
    const std::string terminated(text);
    query_.reset(xmlXPathCtxtCompile(context, reinterpret_cast<const xmlChar*>(terminated.c_str())));
}

LentQuery::~LentQuery() {
    if (query_) kept().give(text_, std::move(query_));
}

}  // namespace platform::xml
