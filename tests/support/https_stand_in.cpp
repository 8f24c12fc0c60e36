#include "support/https_stand_in.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <strings.h>

#include "support/unique_fd.h"

namespace testsupport {
namespace {

// These deleters let unique_ptr free the OpenSSL objects also when require() throws halfway
// through.
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
struct ExtDeleter {
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};

std::int64_t systemClockMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension made here is still freed here; -1 appends it at the end.
void addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtDeleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    require(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

}  // namespace

// Writes the certificate and its key as two PEM files named after `stem`. `dnsNames` must not be
// empty, since its first entry becomes the common name.
TestCertificate makeTestCertificate(const std::filesystem::path& folder, const std::string& stem,
                                    const std::vector<std::string>& dnsNames) {
    std::filesystem::create_directories(folder);
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    std::unique_ptr<X509, CertDeleter> cert(X509_new());
    // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    require(cert && X509_set_version(cert.get(), 2) == 1, "certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago, so a slightly slow clock still accepts it, until 7 * 24 * 3600 =
    // 604800 seconds from now, a week.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(dnsNames.front().c_str()), -1, -1, 0);
    require(X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1, "names");
    // The names a.test and b.test give "DNS:a.test,DNS:b.test".
    std::string san;
    for (const auto& n : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + n;
    // Marked as a CA because the same file is later handed out as the CA file that vouches for it.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_subject_alt_name, san);
    // Signing comes last, as the signature covers everything set above. X509_sign returns the
    // signature's size, hence the test for more than 0.
    require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    TestCertificate out{folder / (stem + ".crt"), folder / (stem + ".key")};
    // No cipher is given, so the key is stored unencrypted and the server can load it without a
    // passphrase.
    std::unique_ptr<BIO, BioDeleter> keyFile(BIO_new_file(out.key.c_str(), "w"));
    require(keyFile && PEM_write_bio_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "key file");
    std::unique_ptr<BIO, BioDeleter> certFile(BIO_new_file(out.certificate.c_str(), "w"));
    require(certFile && PEM_write_bio_X509(certFile.get(), cert.get()) == 1, "certificate file");
    return out;
}

// Gives the first match, ignoring case. An absent header and an empty one both give "";
// hasHeader() tells them apart.
std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (::strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return std::string();
}

bool ReceivedRequest::hasHeader(const std::string& name) const {
    for (const auto& entry : headers)
        if (::strcasecmp(entry.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

HttpsStandIn::HttpsStandIn(const std::filesystem::path& folder, const std::string& host,
                           const StandInCapacity& capacity)
    : HttpsStandIn(folder, std::vector<std::string>{host}, capacity) {}

HttpsStandIn::HttpsStandIn(const std::filesystem::path& folder, const std::vector<std::string>& hosts,
                           const StandInCapacity& capacity)
    : cert_(makeTestCertificate(folder, "stand-in", hosts)),
      server_(std::make_unique<httplib::SSLServer>(cert_.certificate.c_str(), cert_.key.c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("stand-in: TLS set-up failed");
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest r;
        r.method = req.method;
        r.target = req.target;
        for (const auto& [n, v] : req.headers) r.headers.emplace(n, v);
        r.body = req.body;
        r.tlsResumed = req.ssl && SSL_session_reused(req.ssl) == 1;
        if (req.ssl) {
            // OpenSSL's getters take the connection as not const.
            SSL* ssl = const_cast<SSL*>(req.ssl);
            const int group = static_cast<int>(SSL_get_negotiated_group(ssl));
            const char* name = group > 0 ? SSL_group_to_name(ssl, group) : nullptr;
            if (name) r.tlsGroup = name;
        }
        ScriptedAnswer answer;
        Responder responder;
        {
            std::lock_guard<std::mutex> guard(lock_);
            r.receivedAtMillis = clock_ ? clock_() : systemClockMillis();
            received_.push_back(r);
            if (responder_) responder = responder_;
            else answer = next();
        }
        // Outside the lock, so that a responder may look at what was received.
        if (responder) answer = responder(r);
        if (answer.whileAnswering) answer.whileAnswering();
        res.status = answer.status;
        for (const auto& [n, v] : answer.headers) res.set_header(n, v);
        res.set_content(answer.body, "application/json");
    };
    const std::string any = ".*";
    server_->Get(any, handler);
    server_->Post(any, handler);
    server_->Put(any, handler);
    server_->Patch(any, handler);
    server_->Delete(any, handler);
    server_->Options(any, handler);
    int listening = -1;
    if (capacity.threads > 0) {
        const auto threads = static_cast<std::size_t>(capacity.threads);
        server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };  // the server owns it
    }
    if (capacity.noDelay) server_->set_tcp_nodelay(true);  // accepted sockets inherit it
    if (capacity.backlog > 0)
        server_->set_socket_options([&listening](socket_t sock) {
            httplib::default_socket_options(sock);
            listening = sock;
        });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("stand-in: cannot listen");
    // The package's backlog is built in; listening again sets another.
    if (listening >= 0 && ::listen(listening, capacity.backlog) != 0)
        throw std::runtime_error("stand-in: cannot set the backlog");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// Waits at most 500 * 2 ms, about a second, for the thread to reach its loop. The join then keeps
// handlers from using members that are being destroyed.
HttpsStandIn::~HttpsStandIn() {
    // stop() only ends a loop that has started.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Replaces answers still left from an earlier script instead of adding to them.
void HttpsStandIn::script(std::vector<ScriptedAnswer> answers) {
    std::lock_guard<std::mutex> guard(lock_);
    script_.assign(answers.begin(), answers.end());
}

void HttpsStandIn::setFallback(ScriptedAnswer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    fallback_ = std::move(answer);
}

void HttpsStandIn::setResponder(Responder responder) {
    std::lock_guard<std::mutex> guard(lock_);
    responder_ = std::move(responder);
}

// The clock is called with lock_ held, so it must not call back into this object's locking
// methods.
void HttpsStandIn::setClock(Clock clock) {
    std::lock_guard<std::mutex> guard(lock_);
    clock_ = clock;
}

std::vector<ReceivedRequest> HttpsStandIn::received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

// The caller must already hold lock_. With two scripted answers, the third request and later ones
// get a copy of the fallback.
ScriptedAnswer HttpsStandIn::next() {
    if (script_.empty()) return fallback_;
    ScriptedAnswer a = std::move(script_.front());
    script_.pop_front();
    return a;
}

void HttpsStandIn::routeLibraryHere(ScopedEnv& env, const std::string& host) const {
    // Ahead of the routes already set, which stay in force for other hosts.
    std::string routes = host + ":443:127.0.0.1:" + std::to_string(port_);
    if (const char* current = std::getenv("TEVLIB_HTTPS_CONNECT_TO"); current && *current)
        routes += "," + std::string(current);
    env.set("TEVLIB_HTTPS_CONNECT_TO", routes);
    env.set("TEVLIB_HTTPS_CA_FILE", cert_.certificate.string());
}

// Binding to port 0 lets the kernel pick a free port, which getsockname() reads back. The socket
// never listens and is closed on return, so connecting is refused unless something else takes the
// port meanwhile.
int closedLoopbackPort() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!fd) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (port == 0) throw std::runtime_error("no free port");
    return port;
}

}  // namespace testsupport
