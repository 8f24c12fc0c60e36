// Stands in for the companion helper library. TEVHELPER_STAND_IN_MODE picks its
// behaviour: unset gives "machine-1234" in the caller's buffer; "fail" writes it
// too but answers 7; "empty" answers 0 and writes nothing; "repoint" points the
// caller's variable at a buffer of its own; "null" points it nowhere. It answers
// 9 unless it was given a zero-filled buffer of 256 bytes. Built without the
// export when TEVHELPER_STAND_IN_WITHOUT_EXPORT is defined.
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifndef TEVHELPER_STAND_IN_WITHOUT_EXPORT
extern "C" __attribute__((visibility("default"))) int GetVORDeviceIdentifierForOSUser(char** buffer, int size) {
    if (!buffer || !*buffer || size != 256) return 9;
    for (int i = 0; i < size; ++i)
        if ((*buffer)[i] != '\0') return 9;
    const char* mode = std::getenv("TEVHELPER_STAND_IN_MODE");
    const std::string_view m = mode ? mode : "";
    if (m == "empty") return 0;
    if (m == "null") {
        *buffer = nullptr;
        return 0;
    }
    if (m == "repoint") {
        static char own[64] = "static-5678";
        *buffer = own;
        return 0;
    }
    std::strcpy(*buffer, "machine-1234");
    return m == "fail" ? 7 : 0;
}
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 0; }
#endif
