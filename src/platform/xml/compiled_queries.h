// XPath queries compiled once for the process. The legacy callers ask the
// same few texts of every document they load, and compiling a query costs
// more than evaluating it on a profile.
#pragma once

#include <libxml/xpath.h>

#include <memory>
#include <string_view>

namespace platform::xml {

struct CompiledQueryFree {
    void operator()(xmlXPathCompExpr* c) const { xmlXPathFreeCompExpr(c); }
};
using CompiledQueryPtr = std::unique_ptr<xmlXPathCompExpr, CompiledQueryFree>;

// A compiled query lent to one evaluation: taken from the kept ones, or
// compiled with `context` (whose error handler hears a rejected text), and
// given back to be kept when it goes. Each is in one evaluation at a time.
// The text must outlive the loan.
class LentQuery {
public:
    LentQuery(std::string_view text, xmlXPathContext* context);
    ~LentQuery();
    LentQuery(const LentQuery&) = delete;
    LentQuery& operator=(const LentQuery&) = delete;

    // Null when the engine rejects the text.
    xmlXPathCompExpr* get() const { return query_.get(); }

private:
    std::string_view text_;
    CompiledQueryPtr query_;
};

}  // namespace platform::xml
