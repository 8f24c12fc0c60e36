/*
 * Maps levels to fixed texts; the switch has no default label, so compilers can warn about an
 * enumerator added without a name.
 */
#include "logging/log_level.h"

std::wstring_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::trace: return L"TRACE";
        case LogLevel::debug: return L"DEBUG";
        case LogLevel::info: return L"INFO";
        case LogLevel::warn: return L"WARN";
        case LogLevel::error: return L"ERROR";
        case LogLevel::fatal: return L"FATAL";
        case LogLevel::none: return L"NONE";
    }
    return L"ALL";
}
