#include "core/json_text.h"

#include <memory>
#include <string>

#include "platform/no_destructor.h"

namespace kesta::vor::internal {

bool ParseJsonText(std::string_view text, Json::Value& value) {
    // Made once: a builder's settings cost more to build than a small answer to
    // parse. Making readers only reads them, from any thread.
    static const platform::NoDestructor<Json::CharReaderBuilder> builder;
    const std::unique_ptr<Json::CharReader> reader(builder.get().newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

}  // namespace kesta::vor::internal
