// The identifier every current-generation log record of this process carries:
// a 36-character unique id, ".", and the creation time in milliseconds since 1970.
#pragma once

#include <mutex>
#include <string>

namespace platform {
template <typename T>
class NoDestructor;
}

namespace kesta::vor::internal {

class SessionIdentifier {
public:
    // Made on the first call; the text never changes afterwards.
    static SessionIdentifier& GetInstance();

    std::string Text() const;

private:
    friend class platform::NoDestructor<SessionIdentifier>;
    explicit SessionIdentifier(std::string text) : text_(std::move(text)) {}
    mutable std::mutex lock_;
    std::string text_;
};

}  // namespace kesta::vor::internal
