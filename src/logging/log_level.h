// Message levels shared by both logging generations, and their printed names.
#pragma once

#include <cstdint>
#include <string_view>

enum class LogLevel : std::int32_t {
    trace = 10,
    debug = 20,
    info = 30,
    warn = 40,
    error = 50,
    fatal = 60,
    none = 70,
};

// "TRACE" .. "NONE" for the named levels; any other value prints "ALL".
std::wstring_view levelName(LogLevel level);
