/*
 * Allocates, fills and frees the blocks given to clients, keeping new[] and delete[] together in
 * one place.
 */
#include "api/returned_buffer.h"

#include <new>

#include "api/operation_support.h"
#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "tevlib.h"

bool allocateReturnedBuffer(std::size_t textLength, char** out) {
    // The one allocator of client buffers; freeReturnedBuffer is its pair.
    char* block = new (std::nothrow) char[textLength + 1]();
    if (!block) return false;
    *out = block;
    return true;
}

void freeReturnedBuffer(char** buffer) {
    // Deleting null does nothing, and clearing the client's pointer keeps a second call from
    // freeing the block twice.
    delete[] *buffer;
    *buffer = nullptr;
}

int handOutText(const std::string& text, char** out, const char* allocationLine, const char* copyLine) {
    if (!allocateReturnedBuffer(text.size(), out)) {
        asyncop::log().logFatal(asyncop::kComponent, "%s", allocationLine);
        return TEV_ERROR_FAILURE;
    }
    // The capacity counts the terminator and the length does not: "abc" passes 4 and 3.
    if (!utilStrCpy(*out, static_cast<std::int32_t>(text.size() + 1), text.c_str(),
                    static_cast<std::int32_t>(text.size()))) {
        asyncop::log().logWarn(asyncop::kComponent, "%s", copyLine);
        return TEV_ERROR_FAILURE;
    }
    return USER_AUTH_SUCCESS;
}
