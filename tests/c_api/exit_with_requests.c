/* Built as C against the public header alone: a client that opens a session,
 * starts eight requests and leaves main while they are still running, as a
 * program that quits in the middle of a sign-in does.
 *
 * usage: exit_with_requests LIBRARY HOST EXIT_AFTER_MS [slow-atexit|exit-in-callback]
 * With "slow-atexit" it first registers an exit handler that takes 300 ms,
 * before the library is loaded, so that handler runs after the library's own
 * exit work while the workers go on. With "exit-in-callback" the first answer
 * calls exit() from the worker that delivers it, while the others still run. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tevlib.h"

static int answered; /* static: a worker may still call back while exit runs */
static int exitInCallback;

static void sleepMillis(long ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

static void slowExitHandler(void) { sleepMillis(300); }

static int onAnswer(int status, const char* text, void* context) {
    (void)status;
    (void)text;
    __atomic_add_fetch((int*)context, 1, __ATOMIC_RELAXED);
    if (exitInCallback) exit(0);
    return 0;
}

#define RESOLVE(lib, name) ((__typeof__(&name))dlsym(lib, #name))

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s LIBRARY HOST EXIT_AFTER_MS [slow-atexit|exit-in-callback]\n", argv[0]);
        return 2;
    }
    if (argc > 4 && strcmp(argv[4], "slow-atexit") == 0) atexit(slowExitHandler);
    exitInCallback = argc > 4 && strcmp(argv[4], "exit-in-callback") == 0;

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 3;
    }
    __typeof__(&TEV_createRefEx) createRefEx = RESOLVE(lib, TEV_createRefEx);
    __typeof__(&TEV_QPLLogin) login = RESOLVE(lib, TEV_QPLLogin);
    __typeof__(&TEV_fetchAccessToken) fetchAccessToken = RESOLVE(lib, TEV_fetchAccessToken);
    __typeof__(&TEV_fetchContinueToken) fetchContinueToken = RESOLVE(lib, TEV_fetchContinueToken);
    __typeof__(&TEV_fetchIDPResponseForKey) fetchForKey = RESOLVE(lib, TEV_fetchIDPResponseForKey);
    if (!createRefEx || !login || !fetchAccessToken || !fetchContinueToken || !fetchForKey) return 3;

    TEVRef ref = createRefEx(&answered, argv[2]);
    if (ref == 0) return 4;

    static const char kLogin[] =
        "<kfaArgs><userName>ann</userName><userPassword>pw</userPassword><clientId>client-1</clientId>"
        "<clientSecret>secret-1</clientSecret><deviceId>device-1</deviceId><scope>openid</scope></kfaArgs>";
    static const char kKey[] =
        "<kfaArgs><clientId>client-1</clientId><clientSecret>secret-1</clientSecret><key>K-1</key>"
        "<scope>openid</scope></kfaArgs>";
    int started = 0;
    for (int i = 0; i < 8; ++i) {
        int status = -1;
        switch (i % 4) {
            case 0: status = login(ref, kLogin, onAnswer); break;
            case 1: status = fetchAccessToken(ref, "client-1", "secret-1", "user-1", NULL, "openid", onAnswer); break;
            case 2: status = fetchContinueToken(ref, "AT-1", "target-1", "", "", "", "en_US", onAnswer); break;
            default: status = fetchForKey(ref, kKey, onAnswer); break;
        }
        if (status == USER_AUTH_SUCCESS) ++started;
    }
    if (started != 8) {
        fprintf(stderr, "only %d of 8 requests started\n", started);
        return 5;
    }
    sleepMillis(atol(argv[3]));
    return 0; /* the session stays open and its requests run on */
}
