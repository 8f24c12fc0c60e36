// The process-wide trust stores and session shares of the libcurl client.
// libcurl left to itself parses the whole CA bundle again for every easy
// handle; here each bundle is parsed once and handed to every handshake.
#include "platform/curl/curl_process_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/crypto/openssl_runtime.h"
#include "platform/file.h"
#include "platform/no_destructor.h"

namespace platform::curl_backend {
namespace {

struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// The bundle and folder libcurl itself would trust by default.
struct SystemLocations {
    std::string bundle;
    std::string folder;
};

const SystemLocations& systemLocations() {
    static const NoDestructor<SystemLocations> locations([] {
        SystemLocations found;
        if (CURL* probe = curl_easy_init()) {
            char* text = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text) found.bundle = text;
            text = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text) found.folder = text;
            curl_easy_cleanup(probe);
        }
        return found;
    }());
    return locations.get();
}

// Why OpenSSL could not load `location`, from this thread's error queue,
// which it empties: the system's reason when the file could not be read.
std::string loadFailure(const std::string& location) {
    int systemError = 0;
    const char* reason = nullptr;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        if (ERR_SYSTEM_ERROR(e)) {
            if (systemError == 0) systemError = ERR_GET_REASON(e);
        } else if (!reason) {
            reason = ERR_reason_error_string(e);
        }
    }
    if (systemError != 0)
        return "CA file " + location + " cannot be read: " + std::generic_category().message(systemError);
    return "CA file " + location + " holds no certificate that can be loaded" +
           (reason ? std::string(": ") + reason : std::string());
}

// Parses the certificates with the verification flags libcurl sets on the
// stores it makes itself; null, with why in `failure`, when a location cannot
// be loaded.
Store loadStore(const std::string& bundle, const std::string& folder, std::string& failure) {
    Store store(X509_STORE_new());
    if (!store) return nullptr;
    ERR_clear_error();
    if (!bundle.empty() && X509_STORE_load_file(store.get(), bundle.c_str()) != 1) {
        failure = loadFailure(bundle);
        return nullptr;
    }
    if (!folder.empty() && X509_STORE_load_path(store.get(), folder.c_str()) != 1) {
        failure = loadFailure(folder);
        return nullptr;
    }
    if (bundle.empty() && folder.empty()) {
        failure = "no CA file is known to trust";
        return nullptr;
    }
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

std::atomic<std::size_t> liveTrustSets{0};

}  // namespace

// One set of trusted certificates and the sessions made under it, built once
// and never changed.
class ProcessTls {
public:
    ProcessTls(Store store, std::optional<FileVersion> version) : store_(std::move(store)), version_(version) {
        ++liveTrustSets;
        share_ = curl_share_init();
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ProcessTls::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ProcessTls::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~ProcessTls() {
        if (share_) curl_share_cleanup(share_);
        --liveTrustSets;
    }
    ProcessTls(const ProcessTls&) = delete;
    ProcessTls& operator=(const ProcessTls&) = delete;

    const std::optional<FileVersion>& version() const { return version_; }
    CURLSH* share() const { return share_; }

    // Replaces the store libcurl made (empty: it was told to load nothing)
    // with this one; verification itself stays libcurl's and OpenSSL's.
    static CURLcode onSslContext(CURL*, void* sslContext, void* self) {
        const auto* tls = static_cast<const ProcessTls*>(self);
        if (!tls) return CURLE_SSL_CACERT_BADFILE;
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), tls->store_.get());
        return CURLE_OK;
    }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<ProcessTls*>(self)->mutexFor(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<ProcessTls*>(self)->mutexFor(data).unlock();
    }
    std::mutex& mutexFor(curl_lock_data data) {
        const auto at = static_cast<std::size_t>(data);
        return locks_[at < locks_.size() ? at : 0];
    }

    Store store_;
    std::optional<FileVersion> version_;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

namespace {

// What the process keeps, never destroyed: transfers on detached workers may
// still use it while the process exits. A trust a rewritten CA file replaced
// lives on only in the transfers that still use it.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<ProcessTls>> current;  // by CA file; "" for the system's
};

Registry& registry() {
    static NoDestructor<Registry> instance;
    return instance.get();
}

// The trust for `caFile`, loaded again when the file changed; null, with why
// in `failure`, when it cannot be loaded. Called with the registry locked.
std::shared_ptr<ProcessTls> trustFor(Registry& r, const std::string& caFile, std::string& failure) {
    const SystemLocations& system = systemLocations();
    const std::string& bundle = caFile.empty() ? system.bundle : caFile;
    const std::optional<FileVersion> version = bundle.empty() ? std::nullopt : fileVersion(bundle, true);
    auto found = r.current.find(caFile);
    if (found != r.current.end() && found->second->version() == version && (version || bundle.empty()))
        return found->second;
    if (found != r.current.end()) r.current.erase(found);
    // A CA file stands instead of the system's certificates, not beside them.
    Store store = loadStore(bundle, caFile.empty() ? system.folder : std::string(), failure);
    if (!store) return nullptr;
    auto tls = std::make_shared<ProcessTls>(std::move(store), version);
    if (!tls->share()) return nullptr;
    r.current.emplace(caFile, tls);
    return tls;
}

}  // namespace

ProcessTlsUse::ProcessTlsUse(const std::string& caFile) : caFile_(caFile) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    tls_ = trustFor(r, caFile, failure_);
}

void ProcessTlsUse::attach(CURL* easy) const {
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ProcessTls::onSslContext) != CURLE_OK) {
        // A TLS back end without the hook: libcurl loads the certificates itself.
        if (!caFile_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
        return;
    }
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, tls_.get());
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    if (tls_) curl_easy_setopt(easy, CURLOPT_SHARE, tls_->share());
}

std::size_t keptTrustSets() { return liveTrustSets; }

}  // namespace platform::curl_backend
