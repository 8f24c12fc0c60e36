/* Loads the library, opens a session in each of the four ways and releases it.
 * Usage: tev_example [path-to-libtevlib.so] */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "tevlib.h"

typedef TEVRef (*CreateRefFn)(void*, unsigned char);
typedef TEVRef (*CreateRefWithTextFn)(void*, const char*);
typedef int (*ReleaseRefFn)(TEVRef*);

static void* resolve(void* lib, const char* name) {
    void* fn = dlsym(lib, name);
    if (!fn) {
        fprintf(stderr, "missing export %s\n", name);
        exit(1);
    }
    return fn;
}

static int report(const char* how, TEVRef ref, ReleaseRefFn releaseRef) {
    if (ref == 0) {
        printf("%-40s failed to open a session\n", how);
        return 1;
    }
    int released = releaseRef(&ref);
    printf("%-40s opened session 0x%llx, released with status %d\n", how, (unsigned long long)ref, released);
    return released != 0;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : TEVLIB_DEFAULT_PATH;
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    CreateRefFn createRef = (CreateRefFn)resolve(lib, "TEV_createRef");
    CreateRefWithTextFn createRefEx = (CreateRefWithTextFn)resolve(lib, "TEV_createRefEx");
    CreateRefWithTextFn createRefForProductVersion = (CreateRefWithTextFn)resolve(lib, "TEV_createRefForProductVersion");
    CreateRefWithTextFn createRefExWithXMLParams = (CreateRefWithTextFn)resolve(lib, "TEV_createRefExWithXMLParams");
    ReleaseRefFn releaseRef = (ReleaseRefFn)resolve(lib, "TEV_releaseRef");

    int context = 42;
    int failures = 0;
    failures += report("TEV_createRef", createRef(&context, 0), releaseRef);
    failures += report("TEV_createRefEx(identity.example.test)", createRefEx(&context, "identity.example.test"),
                       releaseRef);
    failures += report("TEV_createRefForProductVersion(V10GM)", createRefForProductVersion(&context, "V10GM"),
                       releaseRef);
    failures += report("TEV_createRefExWithXMLParams",
                       createRefExWithXMLParams(&context,
                                                "<kfaArgs><endPoint>identity.example.test</endPoint>"
                                                "<locale>en_US</locale><userAgent>example/1.0</userAgent></kfaArgs>"),
                       releaseRef);
    dlclose(lib);
    printf("%s\n", failures == 0 ? "all sessions opened and released" : "some sessions failed");
    return failures == 0 ? 0 : 1;
}
