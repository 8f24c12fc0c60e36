/* Opens a session in each of the four ways and releases it, linked against
 * libtevlib like any program that uses the library.
 * Usage: tev_example */
#include <stdio.h>

#include "tevlib.h"

/* Answers 1 for a failed open or release and 0 otherwise, so main can add up the results. */
static int report(const char* how, TEVRef ref) {
    if (ref == 0) {
        printf("%-40s failed to open a session\n", how);
        return 1;
    }
    /* Keeps the value for the printed line, since TEV_releaseRef gets the address of ref and could
       change it. */
    TEVRef opened = ref;
    int released = TEV_releaseRef(&ref);
    printf("%-40s opened session 0x%llx, released with status %d\n", how, (unsigned long long)opened, released);
    return released != 0;
}

int main(void) {
    /* Its address serves as the client context. No asynchronous export is started here, so no
       callback receives it. */
    int context = 42;
    int failures = 0;
    failures += report("TEV_createRef", TEV_createRef(&context, 0));
    failures += report("TEV_createRefEx(identity.example.test)", TEV_createRefEx(&context, "identity.example.test"));
    failures += report("TEV_createRefForProductVersion(V10GM)", TEV_createRefForProductVersion(&context, "V10GM"));
    failures += report("TEV_createRefExWithXMLParams",
                       TEV_createRefExWithXMLParams(&context,
                                                    "<kfaArgs><endPoint>identity.example.test</endPoint>"
                                                    "<locale>en_US</locale><userAgent>example/1.0</userAgent></kfaArgs>"));
    printf("%s\n", failures == 0 ? "all sessions opened and released" : "some sessions failed");
    /* The exit code is 1 however many of the four sessions failed. */
    return failures == 0 ? 0 : 1;
}
