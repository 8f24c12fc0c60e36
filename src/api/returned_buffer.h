// Texts handed to the client: a NUL-terminated block of exactly the text's
// length plus one, which the client gives back with TEV_releaseData and frees
// in no other way.
#pragma once

#include <string>

// Stores a new block through `out`; false (nothing stored) when it cannot be
// allocated.
bool allocateReturnedBuffer(std::size_t textLength, char** out);
// Copies `text` into a new block at `*out`: 0, or 1 after logging the line
// that names the step that failed.
int handOutText(const std::string& text, char** out, const char* allocationLine, const char* copyLine);
// Takes back a block the library handed out and sets the pointer to null.
void freeReturnedBuffer(char** buffer);

// Kinds of TEV_releaseData that free; the library gives them no other meaning.
inline bool isReleasableDataKind(int kind) { return kind >= 0 && kind <= 3; }
