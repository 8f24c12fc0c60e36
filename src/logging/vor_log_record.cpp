/*
 * Replaces messages that look sensitive with fixed notices and escapes record values, either while
 * appending them or afterwards in the output buffer.
 */
#include "logging/vor_log_record.h"

#include "logging/log_shared.h"

namespace kesta::vor::internal {

namespace {

bool isSpecial(char c) { return c == '\\' || c == '"' || c == '\r' || c == '\n'; }

}  // namespace

std::string_view MaskLogMessage(std::string_view message) {
    // Tested first, so a token-shaped text that also holds "password=" gets the token notice.
    if (looksLikeSignedToken(message)) return kTokenMessageSkipped;
    if (message.find("password=") != std::string_view::npos) return kMessageSkipped;
    return message;
}

// value must not point into out, because appending can move its bytes.
void AppendEscapedRecordValue(std::string& out, std::string_view value) {
    for (;;) {
        // Runs without anything to escape go in whole.
        std::size_t special = 0;
        while (special < value.size() && !isSpecial(value[special])) ++special;
        out.append(value.substr(0, special));
        if (special == value.size()) return;
        const char c = value[special];
        value.remove_prefix(special + 1);
        out += '\\';
        out += c == '\r' ? 'r' : c == '\n' ? 'n' : c;
    }
}

void EscapeRecordValueTail(std::string& out, std::size_t start) {
    // start must not exceed out.size(), or the substr below throws.
    std::size_t at = start;
    while (at < out.size() && !isSpecial(out[at])) ++at;
    if (at == out.size()) return;
    // Rare: values with quotes, backslashes or line ends.
    const std::string rest = out.substr(at);
    // Cuts out back to the part needing no escape: for a"b from start 0, at is 1, rest is "b and
    // out ends as a\"b.
    out.resize(at);
    AppendEscapedRecordValue(out, rest);
}

}  // namespace kesta::vor::internal
