// What one refresh grant of TEV_fetchAccessToken costs, beside a bare libcurl
// client that makes the same two HTTPS exchanges (the grant, then the identity
// update's grant after the device-token save), each on a new connection, with
// the certificate store and TLS session cache a careful client keeps.
//
// Both talk to the HTTPS stand-in of the tests in this process and trust a
// bundle of the system's size, at one request in flight and at 64 (one per
// session), in three interleaved rounds. Each row prints the median and p99
// latency, requests per second, the growth of the peak RSS per request in
// flight, the process's CPU time per request (the stand-in's included), the
// share of connections that resumed a TLS session, for the library the share
// of request time spent waiting for the bridge mutex, and for the bare client
// the ratio library/bare of the medians; beside them the bare client's
// identity-update exchange alone, the floor of what the library does with the
// bridge mutex held, and each of a request's holds of that mutex in order.
// Two more rows give the floor of the library's own shape: the bare client
// sending each request from a new thread that the caller waits for, and the
// same with its second exchange inside one process-wide mutex; their ratio is
// library/that row. A run prints the load average at its start and end, and
// the TLS group each client's connections negotiated (the system's OpenSSL
// settings choose it, and a handshake's cost depends on it).
// Then a save and a read of a
// 3,000-character value through the bridge, beside bare SQLite, and the
// sealing of 3,000 bytes under the user's key (--store runs only these).
// --rotation times instead the copy of a 500 MB live log into its dated copy
// at a session's start, beside a plain copy of the same bytes.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "logging/vor_log_target_default.h"
#include "net/tev_lib_helper.h"
#include "platform/module.h"
#include "platform/user_protection.h"
#include "storage/secure_store_bridge.h"
#include "support/file_open_counter.h"
#include "support/https_stand_in.h"
#include "support/private_root.h"
#include "support/scoped_env.h"
#include "syscall_counter.h"
#include "tevlib.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// --- Time spent waiting for, and holding, the bridge mutex -------------------
// The link wraps pthread_mutex_lock and pthread_mutex_unlock; only the bridge
// mutex is timed: the wait when it is taken already, and every hold.
namespace {
std::atomic<pthread_mutex_t*> bridgeMutex{nullptr};
std::atomic<long long> bridgeWaitNanos{0};
std::atomic<long long> bridgeHeldNanos{0};
std::atomic<long> bridgeAcquisitions{0};
thread_local Clock::time_point bridgeTakenAt;
// Each hold in order, while one request at a time is recorded.
std::atomic<bool> holdsRecorded{false};
std::mutex holdsLock;
std::vector<long long> holds;

long long nanosSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}
}  // namespace

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (mutex != bridgeMutex.load(std::memory_order_relaxed)) return __real_pthread_mutex_lock(mutex);
    int result = 0;
    if (pthread_mutex_trylock(mutex) != 0) {
        const auto start = Clock::now();
        result = __real_pthread_mutex_lock(mutex);
        bridgeWaitNanos += nanosSince(start);
    }
    ++bridgeAcquisitions;
    bridgeTakenAt = Clock::now();
    return result;
}
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);
extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
    if (mutex == bridgeMutex.load(std::memory_order_relaxed)) {
        const long long held = nanosSince(bridgeTakenAt);
        bridgeHeldNanos += held;
        if (holdsRecorded) {
            std::lock_guard<std::mutex> guard(holdsLock);
            holds.push_back(held);
        }
    }
    return __real_pthread_mutex_unlock(mutex);
}

// --- SQL statements compiled -------------------------------------------------
// The link wraps both ways SQLite compiles SQL; each call counts once.
namespace {
std::atomic<long> sqlCompiles{0};
}  // namespace

extern "C" int __real_sqlite3_prepare_v2(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
extern "C" int __wrap_sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** out, const char** tail) {
    ++sqlCompiles;
    return __real_sqlite3_prepare_v2(db, sql, bytes, out, tail);
}
extern "C" int __real_sqlite3_exec(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
extern "C" int __wrap_sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
                                   char** error) {
    ++sqlCompiles;
    return __real_sqlite3_exec(db, sql, callback, arg, error);
}

namespace {

constexpr const char* kHost = "identity.kesta.com";  // the production host, where the identity update goes too
constexpr char kTokens[] = R"({"access_token":"AT-1","refresh_token":"RT-1","userId":"user-1","name":"Ann Lee"})";
constexpr int kSequentialRequests = 500;
constexpr int kSessions = 64;
constexpr int kRequestsPerSession = 8;
constexpr int kRounds = 3;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Every folder the library uses, below a fresh temporary root, and no proxy
// or route of whoever runs it.
class BenchRoot : public testsupport::PrivateRoot {
public:
    BenchRoot() : PrivateRoot("tevlib-bench") {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "TEVLIB_HTTPS_CONNECT_TO"}) env().unset(name);
    }
};

// --- Trust -------------------------------------------------------------------

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CA bundle libcurl trusts by default.
std::string systemBundlePath() {
    std::string path;
    if (CURL* probe = curl_easy_init()) {
        char* text = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text) path = text;
        curl_easy_cleanup(probe);
    }
    return path;
}

std::string systemBundle() {
    const std::string path = systemBundlePath();
    require(!path.empty(), "no system CA bundle");
    return readText(path);
}

std::size_t certificatesIn(const std::string& pem) {
    std::size_t count = 0;
    for (std::size_t at = pem.find("BEGIN CERTIFICATE"); at != std::string::npos; at = pem.find("BEGIN CERTIFICATE", at + 1))
        ++count;
    return count;
}

// --- Memory ------------------------------------------------------------------

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

// Resets the peak RSS to the current RSS and answers the current RSS.
long resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKiB("VmRSS");
}

double cpuMillis() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// --- Rows --------------------------------------------------------------------

struct Row {
    std::vector<double> millis;
    double seconds = 0;
    double peakKiBPerInFlight = 0;
    double cpuMillisPerRequest = 0;  // the whole process's, the stand-in's included
    double waitShare = -1;  // the library's only
    double heldMillisPerRequest = 0;  // the bridge mutex's, the library's only
    double acquisitionsPerRequest = 0;
    double resumedShare = 0;  // of the connections, those that resumed a TLS session
    std::size_t receivedBefore = 0;
    double median() const { return at(0.5); }
    double p99() const { return at(0.99); }
    double at(double q) const {
        std::vector<double> sorted = millis;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
    }
};

std::size_t receivedSoFar = 0;  // by the stand-in, when the row began

double resumedSince(const testsupport::HttpsStandIn& standIn, const Row& row) {
    const auto received = standIn.received();
    std::size_t resumed = 0;
    for (std::size_t i = row.receivedBefore; i < received.size(); ++i) resumed += received[i].tlsResumed ? 1 : 0;
    const std::size_t count = received.size() - row.receivedBefore;
    receivedSoFar = received.size();
    return count ? static_cast<double>(resumed) / static_cast<double>(count) : 0;
}

// Runs `inFlight` loops of `perLoop` requests side by side; `request(loop)`
// makes one request and answers whether it succeeded.
template <typename Request>
Row measure(int inFlight, int perLoop, Request request) {
    Row row;
    std::vector<std::vector<double>> times(static_cast<std::size_t>(inFlight));
    std::atomic<int> failures{0};
    row.receivedBefore = receivedSoFar;
    const long baseline = resetPeakRss();
    bridgeWaitNanos = 0;
    bridgeHeldNanos = 0;
    bridgeAcquisitions = 0;
    const double cpuBefore = cpuMillis();
    const auto start = Clock::now();
    std::vector<std::thread> loops;
    for (int loop = 0; loop < inFlight; ++loop)
        loops.emplace_back([&, loop] {
            for (int i = 0; i < perLoop; ++i) {
                const auto begin = Clock::now();
                if (!request(loop)) ++failures;
                times[static_cast<std::size_t>(loop)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            }
        });
    for (auto& t : loops) t.join();
    row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    row.cpuMillisPerRequest = (cpuMillis() - cpuBefore) / (inFlight * perLoop);
    row.peakKiBPerInFlight = static_cast<double>(std::max(0L, statusKiB("VmHWM") - baseline)) / inFlight;
    require(failures == 0, std::to_string(failures.load()) + " requests failed");
    double total = 0;
    for (const auto& t : times)
        for (double m : t) {
            row.millis.push_back(m);
            total += m;
        }
    row.waitShare = total > 0 ? static_cast<double>(bridgeWaitNanos.load()) / 1e6 / total : 0;
    row.heldMillisPerRequest = static_cast<double>(bridgeHeldNanos.load()) / 1e6 / (inFlight * perLoop);
    row.acquisitionsPerRequest = static_cast<double>(bridgeAcquisitions.load()) / (inFlight * perLoop);
    return row;
}

// --- The library -------------------------------------------------------------

struct Pending {
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    int status = -1;
};

int onAnswer(int status, const char*, void* context) {
    auto* p = static_cast<Pending*>(context);
    std::lock_guard<std::mutex> guard(p->lock);
    p->status = status;
    p->answered = true;
    p->done.notify_all();
    return 0;
}

class LibrarySession {
public:
    LibrarySession() : ref_(TEV_createRef(&pending_, 0)) { require(ref_ != 0, "TEV_createRef"); }
    ~LibrarySession() { TEV_releaseRef(&ref_); }
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // One TEV_fetchAccessToken, until its callback; the first of a session is
    // the device-token grant that leaves it the refresh token.
    bool fetch() {
        {
            std::lock_guard<std::mutex> guard(pending_.lock);
            pending_.answered = false;
        }
        if (TEV_fetchAccessToken(ref_, "client-1", "secret-1", "user-1", nullptr, "openid", &onAnswer) != 0)
            return false;
        std::unique_lock<std::mutex> guard(pending_.lock);
        pending_.done.wait(guard, [&] { return pending_.answered; });
        return pending_.status == USER_AUTH_SUCCESS;
    }

private:
    Pending pending_;
    TEVRef ref_;
};

// --- The bare client ---------------------------------------------------------

struct Exchange {
    std::string target;
    std::vector<std::string> headerLines;
    std::string body;
};

// The exchanges of one library request, as the stand-in received them, with
// what libcurl adds by itself left out.
std::vector<Exchange> exchangesOf(const std::vector<testsupport::ReceivedRequest>& received) {
    std::vector<Exchange> out;
    for (const auto& r : received) {
        Exchange e{r.target, {}, r.body};
        for (const auto& [name, value] : r.headers) {
            if (name == "Host" || name == "Content-Length" || name.rfind("REMOTE_", 0) == 0 ||
                name.rfind("LOCAL_", 0) == 0)
                continue;
            e.headerLines.push_back(name + ": " + value);
        }
        for (const char* unwanted : {"Accept", "Expect", "Content-Type"}) {
            bool present = false;
            for (const auto& line : e.headerLines) present |= line.rfind(std::string(unwanted) + ":", 0) == 0;
            if (!present) e.headerLines.push_back(std::string(unwanted) + ":");
        }
        out.push_back(std::move(e));
    }
    return out;
}

class BareClient {
public:
    BareClient(const fs::path& caFile, std::string connectTo) : connectTo_(std::move(connectTo)) {
        store_ = X509_STORE_new();
        require(store_ && X509_STORE_load_file(store_, caFile.c_str()) == 1, "CA file");
        share_ = curl_share_init();
        require(share_ != nullptr, "curl share");
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &BareClient::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &BareClient::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~BareClient() {
        curl_share_cleanup(share_);
        X509_STORE_free(store_);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    bool send(const std::vector<Exchange>& exchanges) {
        for (const Exchange& e : exchanges)
            if (!post(e)) return false;
        return true;
    }

private:
    bool post(const Exchange& e) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
        curl_slist* headers = nullptr;
        for (const auto& line : e.headerLines) headers = curl_slist_append(headers, line.c_str());
        curl_slist* route = curl_slist_append(nullptr, connectTo_.c_str());
        std::string answer;
        CURL* h = easy.get();
        const std::string url = std::string("https://") + kHost + e.target;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, route);
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &BareClient::onSslContext);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store_);
        curl_easy_setopt(h, CURLOPT_SHARE, share_);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, e.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(e.body.size()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &BareClient::collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
        const CURLcode code = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_slist_free_all(route);
        return code == CURLE_OK && status == 200 && !answer.empty();
    }
    static size_t collect(char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }
    static CURLcode onSslContext(CURL*, void* context, void* store) {
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
        return CURLE_OK;
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<BareClient*>(self)->locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<BareClient*>(self)->locks_[static_cast<std::size_t>(data)].unlock();
    }

    std::string connectTo_;
    X509_STORE* store_ = nullptr;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// --- The store ---------------------------------------------------------------

constexpr int kStoreRounds = 2000;

double medianMicros(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A save and a read of a 3,000-character value through the bridge.
double bridgeSaveAndRead() {
    const std::string value(3000, 'v');
    std::vector<double> times;
    for (int i = 0; i < kStoreRounds; ++i) {
        std::string back;
        const auto begin = Clock::now();
        require(setValueInSecureStore(getSecureStoreMutex(), "bench.test.invalid", "Bench Value", value) == 0 &&
                    getValueFromSecureStore(getSecureStoreMutex(), "bench.test.invalid", "Bench Value", back) == 0 &&
                    back == value,
                "bridge save and read");
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    return medianMicros(times);
}

// Sealing and opening 3,000 bytes under the user's key.
double sealAndOpen() {
    const std::string value(3000, 'v');
    std::vector<double> times;
    for (int i = 0; i < kStoreRounds; ++i) {
        const auto begin = Clock::now();
        auto sealed = platform::protectForUser(value, "bench entropy");
        require(sealed && platform::unprotectForUser(*sealed, "bench entropy") == value, "seal and open");
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    return medianMicros(times);
}

// The floor: the same save and read on one open SQLite connection with the
// store's WAL settings and prepared statements, no protection.
double sqliteSaveAndRead(const fs::path& file) {
    sqlite3* db = nullptr;
    require(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "sqlite open");
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owned(db, &sqlite3_close);
    require(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE IF NOT EXISTS v(target TEXT PRIMARY KEY, blob BLOB NOT NULL) WITHOUT ROWID;",
                         nullptr, nullptr, nullptr) == SQLITE_OK,
            "sqlite schema");
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* get = nullptr;
    require(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO v VALUES(?1, ?2)", -1, &put, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(db, "SELECT blob FROM v WHERE target = ?1", -1, &get, nullptr) == SQLITE_OK,
            "sqlite statements");
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> ownedPut(put, &sqlite3_finalize);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> ownedGet(get, &sqlite3_finalize);
    const std::string value(3000, 'v');
    std::vector<double> times;
    for (int i = 0; i < kStoreRounds; ++i) {
        const auto begin = Clock::now();
        sqlite3_bind_text(put, 1, "bench.test.invalid", -1, SQLITE_STATIC);
        sqlite3_bind_blob(put, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        require(sqlite3_step(put) == SQLITE_DONE, "sqlite write");
        sqlite3_reset(put);
        sqlite3_bind_text(get, 1, "bench.test.invalid", -1, SQLITE_STATIC);
        require(sqlite3_step(get) == SQLITE_ROW && sqlite3_column_bytes(get, 0) == 3000, "sqlite read");
        sqlite3_reset(get);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    return medianMicros(times);
}

// --- Per grant ----------------------------------------------------------------

constexpr const char* kStandInThreads = "stand-in";  // the name its threads inherit
constexpr int kCountedGrants = 50;

// System calls, statement compiles and settings-file opens per request of
// `request`, at one in flight; the stand-in's threads are not counted.
template <typename Request>
void printPerRequest(const char* client, Request request) {
    testsupport::FileOpenCounter settingsOpens(platform::libraryFolder() / "tevlib.conf");
    const long opensBefore = settingsOpens.opens();
    const long compilesBefore = sqlCompiles.load();
    const auto counts = bench::countSyscalls(
        [&] {
            for (int i = 0; i < kCountedGrants; ++i) require(request(), "counted request");
        },
        kStandInThreads);
    const double compiles = static_cast<double>(sqlCompiles.load() - compilesBefore) / kCountedGrants;
    const double opens = static_cast<double>(settingsOpens.opens() - opensBefore) / kCountedGrants;
    std::printf("%-7s SQL compiles %5.1f  settings-file opens %4.1f", client, compiles, opens);
    if (!counts) {
        std::printf("  system calls: not countable here (ptrace refused)\n");
        return;
    }
    long total = 0;
    std::vector<std::pair<long, std::size_t>> byCall;
    for (std::size_t nr = 0; nr < counts->size(); ++nr) {
        total += (*counts)[nr];
        if ((*counts)[nr] > 0) byCall.emplace_back((*counts)[nr], nr);
    }
    std::sort(byCall.rbegin(), byCall.rend());
    std::printf("  system calls %6.1f:", static_cast<double>(total) / kCountedGrants);
    for (std::size_t i = 0; i < std::min<std::size_t>(byCall.size(), 10); ++i)
        std::printf(" %s %.1f", bench::syscallName(byCall[i].second).c_str(),
                    static_cast<double>(byCall[i].first) / kCountedGrants);
    std::printf("\n");
    std::fflush(stdout);
}

// An answer with `count` service accounts.
std::string tokensWithAccounts(int count) {
    std::string body(kTokens, sizeof kTokens - 2);  // without the closing brace
    body += R"(,"serviceAccounts":[)";
    for (int i = 0; i < count; ++i) {
        if (i) body += ',';
        body += R"({"ident":"sao-)" + std::to_string(i) + R"(","serviceCode":"code-)" + std::to_string(i) +
                R"(","serviceStatus":"ACTIVE","serviceLevel":"GOLD"})";
    }
    return body + "]}";
}

// Merging an answer with `count` accounts into the profile the same answer made.
double mergeMicros(int count) {
    TokenResponseData record;
    record.userId = "user-1";
    record.device_token = "dt";
    for (int i = 0; i < count; ++i)
        record.serviceAccounts.push_back({"sao-" + std::to_string(i), "code", "ACTIVE", "GOLD"});
    TEVLibHelper helper;
    std::string profile = "<UserData/>";
    require(helper.createUserProfileXML("client-1", record, profile), "merge");
    std::vector<double> times;
    const int rounds = count >= 1000 ? 5 : 50;
    for (int i = 0; i < rounds; ++i) {
        std::string text = profile;
        const auto begin = Clock::now();
        require(helper.createUserProfileXML("client-1", record, text), "merge");
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    return medianMicros(times);
}

void printMerges() {
    std::printf("\nprofile merge of an answer into the profile it made, median:");
    for (int accounts : {1, 10, 100, 1000}) std::printf(" %d accounts %.0f us;", accounts, mergeMicros(accounts));
    std::printf("\n");
}

// --- Report ------------------------------------------------------------------

void printRow(int round, const char* client, int inFlight, const Row& row, double ratio) {
    std::printf("%5d  %-12s %9d %9zu %10.2f %8.2f %9.0f %14.0f %10.2f", round, client, inFlight, row.millis.size(),
                row.median(), row.p99(), static_cast<double>(row.millis.size()) / row.seconds,
                row.peakKiBPerInFlight, row.cpuMillisPerRequest);
    std::printf(" %8.0f%%", 100 * row.resumedShare);
    if (row.waitShare >= 0) std::printf(" %10.1f%%", 100 * row.waitShare);
    else std::printf(" %11s", "");
    if (ratio > 0) std::printf(" %9.2fx", ratio);
    else if (row.waitShare >= 0) std::printf(" %10s", "");
    if (row.waitShare >= 0)
        std::printf("  %8.2f ms over %.1f", row.heldMillisPerRequest, row.acquisitionsPerRequest);
    std::printf("\n");
    std::fflush(stdout);
}

double middle(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The bridge mutex's holds of one request, in the order taken: the median of
// each over requests made one at a time.
template <typename Request>
void printHoldsInOrder(Request request) {
    constexpr int kRequests = 200;
    {
        std::lock_guard<std::mutex> guard(holdsLock);
        holds.clear();
    }
    holdsRecorded = true;
    for (int i = 0; i < kRequests; ++i) require(request(), "request with its holds");
    holdsRecorded = false;
    std::lock_guard<std::mutex> guard(holdsLock);
    const std::size_t perRequest = holds.size() / kRequests;
    if (perRequest == 0 || holds.size() % kRequests != 0) return;
    std::printf("\nbridge mutex held per acquisition of a request, in order, median of %d at 1 in flight:", kRequests);
    for (std::size_t k = 0; k < perRequest; ++k) {
        std::vector<double> each;
        for (std::size_t i = k; i < holds.size(); i += perRequest) each.push_back(static_cast<double>(holds[i]) / 1e3);
        std::printf(" #%zu %.0f us;", k + 1, middle(each));
    }
    std::printf("\n");
    std::fflush(stdout);
}

// --- Log rotation ------------------------------------------------------------
// The first session's start after the live log passed its size: the target's
// Initialize copies it into its dated copy (CR LF turned into LF) and empties
// it. Beside it the floor: the same bytes copied as they are, 64 KiB at a time.

constexpr std::size_t kRotatedLogBytes = 500u * 1000 * 1000;
constexpr int kRotationRounds = 3;

void writeLiveLog(const fs::path& file) {
    std::string chunk;
    for (int i = 0; chunk.size() < (1u << 20); ++i)
        chunk += "TimeStamp=\"12-19-2026 13:05:09.042\" ProcessID=4242 ThreadID=4243 Level=INFO Component=\"VOR\" "
                 "Description=\"record " + std::to_string(i) + " of the bench\"\r\n";
    std::ofstream out(file, std::ios::binary);
    out << "\xEF\xBB\xBF";
    for (std::size_t written = 0; written < kRotatedLogBytes; written += chunk.size()) out << chunk;
    require(out.good(), "write the live log");
}

double copyAsIs(const fs::path& from, const fs::path& to) {
    const auto begin = Clock::now();
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> block(64 * 1024);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        out.write(block.data(), in.gcount());
    require(out.good(), "copy as is");
    out.close();
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

int runRotation() {
    BenchRoot root;
    const fs::path live = root.temp() / "VORClient_default.log";
    std::printf("round  live log MB  rotation ms  MB/s   copy as is ms  MB/s\n");
    std::vector<double> rotations, floors;
    for (int round = 1; round <= kRotationRounds; ++round) {
        writeLiveLog(live);
        const double megabytes = static_cast<double>(fs::file_size(live)) / 1e6;
        const double floor = copyAsIs(live, root.path() / "as-is.log");
        fs::remove(root.path() / "as-is.log");
        const auto begin = Clock::now();
        {
            kesta::vor::internal::LogTargetDefault target;
            require(target.SetLogFile(L"VORClient_default.log") && target.Initialize(), "rotation at start");
        }
        const double rotation = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        require(fs::file_size(live) == 0, "the live log emptied");
        for (const auto& entry : fs::directory_iterator(root.temp()))
            if (entry.path().filename().string().rfind("VORClient_default ", 0) == 0) fs::remove(entry.path());
        std::printf("%5d  %11.0f  %11.0f  %5.0f  %13.0f  %5.0f\n", round, megabytes, rotation,
                    megabytes / rotation * 1000, floor, megabytes / floor * 1000);
        std::fflush(stdout);
        rotations.push_back(rotation);
        floors.push_back(floor);
    }
    std::printf("\nrotation of a %zu MB log, median of %d: %.0f ms (copy as is %.0f ms)\n", kRotatedLogBytes / 1000000,
                kRotationRounds, middle(rotations), middle(floors));
    return 0;
}

const char* groupOf(const std::string& group) { return group.empty() ? "(none recorded)" : group.c_str(); }

void printLoad(const char* when) {
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("Load average %s: %.2f %.2f %.2f (1, 5, 15 min) on %ld CPUs\n", when, load[0], load[1], load[2],
                    ::sysconf(_SC_NPROCESSORS_ONLN));
    else
        std::printf("Load average %s: not known\n", when);
    std::fflush(stdout);
}

int run(bool storeOnly) {
    printLoad("at start");
    BenchRoot root;
    // The stand-in's threads inherit this thread's name, which tells them apart.
    char ownName[16] = {};
    pthread_getname_np(pthread_self(), ownName, sizeof ownName);
    pthread_setname_np(pthread_self(), kStandInThreads);
    testsupport::HttpsStandIn standIn(root.path() / "stand-in", kHost, {1024, true, 128});
    pthread_setname_np(pthread_self(), ownName);
    standIn.setFallback(testsupport::answer(200, kTokens));
    standIn.routeLibraryHere(root.env(), kHost);
    // Trust as many certificates as the system does: its bundle and the stand-in's.
    const fs::path trust = root.path() / "trust.pem";
    const std::string bundle = systemBundle();
    std::ofstream(trust) << bundle << readText(standIn.caFile());
    root.env().set("TEVLIB_HTTPS_CA_FILE", trust.string());
    std::printf("Trusted: the %zu certificates of %s and the stand-in's.\n", certificatesIn(bundle),
                systemBundlePath().c_str());
    const std::string connectTo = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(standIn.port());

    // A stored principal, whose device token each session's first grant uses.
    bridgeMutex = getSecureStoreMutex()->native_handle();
    const std::string deviceToken =
        "eyJhbGciOiJub25lIn0." + kesta::vor::internal::Base64UrlEncode(R"({"user_id":"user-1"})") + ".sig";
    require(savePrincipalInSecureStore(getSecureStoreMutex(), deviceToken, "device-1") == 0 &&
                saveProfileInfoInSecureStore(getSecureStoreMutex(), "<UserData/>", "device-1") == 0,
            "store the principal");

    std::vector<std::unique_ptr<LibrarySession>> sessions;
    for (int i = 0; i < (storeOnly ? 0 : kSessions); ++i) {
        sessions.push_back(std::make_unique<LibrarySession>());
        require(sessions.back()->fetch(), "device-token grant");
    }
    if (!storeOnly) {
        // One refresh grant, whose exchanges the bare client repeats.
    const std::size_t before = standIn.received().size();
    require(sessions[0]->fetch(), "refresh grant");
    const auto received = standIn.received();
    const std::vector<Exchange> exchanges =
        exchangesOf(std::vector<testsupport::ReceivedRequest>(received.begin() + static_cast<long>(before),
                                                              received.end()));
    std::printf("One refresh grant of the library made %zu HTTPS exchanges:", exchanges.size());
    for (const auto& e : exchanges) std::printf(" POST %s (%.40s...)", e.target.c_str(), e.body.c_str());
    std::printf("\n");
    require(exchanges.size() >= 2, "a grant and the identity update's exchange");
    const std::size_t bareBefore = standIn.received().size();
    BareClient bare(trust, connectTo);
    require(bare.send(exchanges), "bare client");
    receivedSoFar = standIn.received().size();
    const auto all = standIn.received();
    std::printf("TLS group negotiated: library %s, bare client %s\n\n", groupOf(all[before].tlsGroup),
                groupOf(all[bareBefore].tlsGroup));

    std::printf("round  client       in flight  requests  median ms   p99 ms     req/s  peak RSS KiB/req  CPU ms/req  resumed  bridge wait  lib/bare  bridge held per request\n");
    std::vector<double> ratios1, ratios64, updateAlone, heldAt1;
    std::vector<double> threadRatios1, threadRatios64, lockedRatios1, lockedRatios64;
    // The floor of the library's shape: a new thread per request that the
    // caller waits for, and the identity update's exchange under one mutex.
    const std::vector<Exchange> beforeUpdate(exchanges.begin(), exchanges.end() - 1);
    const std::vector<Exchange> update{exchanges.back()};
    std::mutex updateMutex;
    const auto onNewThread = [](auto body) {
        bool ok = false;
        std::thread([&] { ok = body(); }).join();
        return ok;
    };
    for (int round = 1; round <= kRounds; ++round) {
        for (int inFlight : {1, kSessions}) {
            const int perLoop = inFlight == 1 ? kSequentialRequests : kRequestsPerSession;
            Row lib = measure(inFlight, perLoop,
                              [&](int loop) { return sessions[static_cast<std::size_t>(loop)]->fetch(); });
            lib.resumedShare = resumedSince(standIn, lib);
            printRow(round, "library", inFlight, lib, 0);
            Row plain = measure(inFlight, perLoop, [&](int) { return bare.send(exchanges); });
            plain.resumedShare = resumedSince(standIn, plain);
            plain.waitShare = -1;
            const double ratio = lib.median() / plain.median();
            printRow(round, "bare", inFlight, plain, ratio);
            (inFlight == 1 ? ratios1 : ratios64).push_back(ratio);
            Row threaded = measure(inFlight, perLoop,
                                   [&](int) { return onNewThread([&] { return bare.send(exchanges); }); });
            threaded.resumedShare = resumedSince(standIn, threaded);
            threaded.waitShare = -1;
            printRow(round, "bare thread", inFlight, threaded, lib.median() / threaded.median());
            (inFlight == 1 ? threadRatios1 : threadRatios64).push_back(lib.median() / threaded.median());
            Row locked = measure(inFlight, perLoop, [&](int) {
                return onNewThread([&] {
                    if (!bare.send(beforeUpdate)) return false;
                    std::lock_guard<std::mutex> guard(updateMutex);
                    return bare.send(update);
                });
            });
            locked.resumedShare = resumedSince(standIn, locked);
            locked.waitShare = -1;
            printRow(round, "bare locked", inFlight, locked, lib.median() / locked.median());
            (inFlight == 1 ? lockedRatios1 : lockedRatios64).push_back(lib.median() / locked.median());
            if (inFlight == 1) {
                // The floor of what the bridge mutex covers: the identity update's exchange.
                Row update = measure(1, perLoop, [&](int) { return bare.send({exchanges.back()}); });
                receivedSoFar = standIn.received().size();
                updateAlone.push_back(update.median());
                heldAt1.push_back(lib.heldMillisPerRequest);
            }
        }
    }
    std::printf("\nlibrary/bare, median of the rounds: %.2fx at 1 in flight, %.2fx at %d in flight\n", middle(ratios1),
                middle(ratios64), kSessions);
    std::printf("library/bare thread: %.2fx at 1 in flight, %.2fx at %d; library/bare locked: %.2fx at 1, %.2fx at %d\n",
                middle(threadRatios1), middle(threadRatios64), kSessions, middle(lockedRatios1),
                middle(lockedRatios64), kSessions);
    std::printf("the identity update's exchange alone, bare client, 1 in flight, median of the rounds: %.2f ms;"
                " the library's bridge mutex held per request at 1 in flight: %.2f ms\n",
                middle(updateAlone), middle(heldAt1));

    std::printf("\nPer request at 1 in flight, %d requests (the stand-in's threads not counted):\n", kCountedGrants);
    printPerRequest("library", [&] { return sessions[0]->fetch(); });
    printPerRequest("bare", [&] { return bare.send(exchanges); });

    printHoldsInOrder([&] { return sessions[0]->fetch(); });

    std::printf("\nAnswers with service accounts, library at 1 in flight (the profile already holds them):\n");
    std::map<int, double> byAccounts;
    for (int accounts : {1, 100, 1000}) {
        standIn.setFallback(testsupport::answer(200, tokensWithAccounts(accounts)));
        require(sessions[0]->fetch(), "grant with accounts");  // the profile takes them
        Row row = measure(1, accounts >= 1000 ? 10 : 50, [&](int) { return sessions[0]->fetch(); });
        row.resumedShare = resumedSince(standIn, row);
        std::printf("%d accounts: ", accounts);
        printRow(1, "library", 1, row, 0);
        byAccounts[accounts] = row.median();
    }
    std::printf("1,000 accounts cost %.1fx of 100\n", byAccounts[1000] / byAccounts[100]);
    standIn.setFallback(testsupport::answer(200, kTokens));
    sessions.clear();

    printMerges();
    }

    const double bridge = bridgeSaveAndRead();
    const double floor = sqliteSaveAndRead(root.path() / "floor.db");
    const double sealing = sealAndOpen();
    std::printf("\nsave and read of a 3,000-character value, median of %d: bridge %.1f us, bare SQLite %.1f us (%.1fx)\n",
                kStoreRounds, bridge, floor, bridge / floor);
    std::printf("seal and open of 3,000 bytes under the user's key, median of %d: %.1f us\n", kStoreRounds, sealing);
    printLoad("at end");
    return 0;
}

}  // namespace

// --store: only the store's save and read; --rotation: only the log rotation;
// --merge: only the profile merges. Anything else, --help too, gets the usage
// rather than a whole run.
int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (argc > 2 || (argc == 2 && mode != "--store" && mode != "--rotation" && mode != "--merge")) {
        std::fputs("usage: refresh_grant_bench [--store | --rotation | --merge]\n"
                   "  --store     only the secure store's save and read, and the sealing\n"
                   "  --rotation  only the rotation of a 500 MB log at a session's start\n"
                   "  --merge     only the profile merges\n",
                   stderr);
        return 2;
    }
    try {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (mode == "--rotation") return runRotation();
        if (mode == "--merge") {
            BenchRoot root;
            printMerges();
            return 0;
        }
        return run(mode == "--store");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "refresh_grant_bench: %s\n", e.what());
        return 1;
    }
}
