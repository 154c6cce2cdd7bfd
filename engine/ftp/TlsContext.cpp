/*
 * Builds one client TLS context shared by every session, attaches each session to its socket
 * through a custom BIO, and reports on the server's certificate. The context is made once, on
 * first use. Its verify callback never fails the handshake; instead it records the first
 * verification error in the session's ex_data slot. GetTlsPeerVerdict reads that record after the
 * handshake, or OpenSSL's own verify result when nothing was recorded. Certificates the user
 * accepts are remembered in memory for the life of the process, keyed by host, port and SHA-256
 * fingerprint.
 */
#include "engine/ftp/TlsContext.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <set>
#include <sys/socket.h>

namespace {

std::once_flag contextOnce;
SSL_CTX* context = nullptr;
int verifyErrorIndex = -1; // ex_data slot of a session: first verify error + 1, 0 when none

std::once_flag socketMethodOnce;
BIO_METHOD* socketMethod = nullptr;

std::mutex acceptedMutex;
std::set<std::string> accepted; // "host\nport\nfingerprint"

void MakeContext() {
    // If creation fails, `context` stays null, and every later GetTlsClientContext returns null
    // because call_once does not run this again.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr)
        return;
    // TLS 1.0 and 1.1 are refused: no server worth protecting still needs them, and they cannot be made safe.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The system's default certificate locations seed the trust store; AddTlsTrustedAuthority adds
    // more to it.
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, TlsVerifyCallback);
    // Data connections resume the control connection's session; the client cache keeps it available.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
    // The slot is made before `context` is published, so no session can reach the callback before
    // the slot exists.
    verifyErrorIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    context = ctx;
}

bool IsIPv4Text(const char* text) {
    in_addr a{};
    return inet_pton(AF_INET, text, &a) == 1;
}

std::string NameText(X509_NAME* name) {
    if (name == nullptr)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    // One-line form with bytes above 0x7F left unescaped, so UTF-8 names print as characters.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length > 0 ? length : 0));
    BIO_free(bio);
    return text;
}

// The socket layer of every TLS session: OpenSSL's socket BIO, except that it sends with MSG_NOSIGNAL.
int SocketOf(BIO* bio) {
    // The descriptor is kept as an integer in the BIO's data pointer, set by the BIO_C_SET_FD case
    // below.
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int SocketWrite(BIO* bio, const char* bytes, int length) {
    BIO_clear_retry_flags(bio);
    // errno is cleared so that BIO_sock_should_retry judges only this call's error.
    errno = 0;
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const int n = static_cast<int>(send(SocketOf(bio), bytes, static_cast<size_t>(length), MSG_NOSIGNAL));
    // A would-block result marks the BIO for retry, so OpenSSL reports want-write rather than a
    // hard error.
    if (n <= 0 && BIO_sock_should_retry(n))
        BIO_set_retry_write(bio);
    return n;
}

int SocketRead(BIO* bio, char* bytes, int length) {
    if (bytes == nullptr)
        return 0;
    BIO_clear_retry_flags(bio);
    errno = 0;
    const int n = static_cast<int>(recv(SocketOf(bio), bytes, static_cast<size_t>(length), 0));
    if (n <= 0 && BIO_sock_should_retry(n))
        BIO_set_retry_read(bio);
    else if (n == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return n;
}

long SocketControl(BIO* bio, int command, long number, void* pointer) {
    switch (command) {
    // BIO_set_fd arrives here: `pointer` holds the descriptor and `number` the close flag.
    case BIO_C_SET_FD:
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(pointer))));
        BIO_set_shutdown(bio, static_cast<int>(number));
        BIO_set_init(bio, 1);
        return 1;
    case BIO_C_GET_FD:
        if (BIO_get_init(bio) == 0)
            return -1;
        if (pointer != nullptr)
            *static_cast<int*>(pointer) = SocketOf(bio);
        return SocketOf(bio);
    case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, static_cast<int>(number));
        return 1;
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    // Nothing is buffered, so duplicating and flushing succeed without doing anything.
    case BIO_CTRL_DUP:
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

void MakeSocketMethod() {
    // The type bits tell OpenSSL this is a descriptor-based source/sink BIO.
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                      "socket without SIGPIPE");
    if (method == nullptr)
        return;
    BIO_meth_set_write(method, SocketWrite);
    BIO_meth_set_read(method, SocketRead);
    BIO_meth_set_ctrl(method, SocketControl);
    socketMethod = method;
}

std::string AcceptedKey(const std::string& host, int port, const std::string& fingerprint) {
    // For example, host "h" on port 990 gives "h\n990\n" followed by the fingerprint.
    return host + "\n" + std::to_string(port) + "\n" + fingerprint;
}

} // namespace

SSL_CTX* GetTlsClientContext() {
    std::call_once(contextOnce, MakeContext);
    return context;
}

int TlsVerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
    if (preverifyOk)
        return 1;
    auto* tls = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // Only the first error is kept: an empty slot means nothing has been recorded yet.
    if (tls != nullptr && verifyErrorIndex >= 0 && SSL_get_ex_data(tls, verifyErrorIndex) == nullptr) {
        const intptr_t error = X509_STORE_CTX_get_error(store);
        // Stored plus one so that zero always means "none"; for example, error 18 is stored as 19.
        SSL_set_ex_data(tls, verifyErrorIndex, reinterpret_cast<void*>(error + 1));
    }
    // Finish the handshake; the login reads the verdict before it sends anything and asks the user.
    return 1;
}

bool AttachTlsSocket(SSL* tls, int socketFd) {
    std::call_once(socketMethodOnce, MakeSocketMethod);
    BIO* bio = socketMethod != nullptr ? BIO_new(socketMethod) : nullptr;
    if (bio == nullptr)
        return false;
    BIO_set_fd(bio, socketFd, BIO_NOCLOSE); // the connection closes its sockets itself
    SSL_set_bio(tls, bio, bio);
    return true;
}

SSL* CreateSSLForSocket(int socketFd, const char* verifyHost) {
    SSL_CTX* ctx = GetTlsClientContext();
    if (ctx == nullptr)
        return nullptr;
    SSL* tls = SSL_new(ctx);
    if (tls == nullptr)
        return nullptr;
    if (!AttachTlsSocket(tls, socketFd)) {
        SSL_free(tls);
        return nullptr;
    }
    // Allows a retried SSL_write after want-write to pass the same data from a different buffer
    // address.
    SSL_set_mode(tls, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (verifyHost != nullptr && *verifyHost != 0) {
        // An address text is matched against the certificate's IP entries, a name against its DNS names.
        SSL_set1_host(tls, verifyHost);
        if (!IsIPv4Text(verifyHost))
            SSL_set_tlsext_host_name(tls, verifyHost);
    }
    return tls;
}

bool AddTlsTrustedAuthority(const char* pemPath) {
    SSL_CTX* ctx = GetTlsClientContext();
    return ctx != nullptr && pemPath != nullptr &&
           X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), pemPath) == 1;
}

TlsPeerVerdict DescribeTlsCertificate(X509* cert) {
    TlsPeerVerdict verdict;
    verdict.subject = NameText(X509_get_subject_name(cert));
    verdict.issuer = NameText(X509_get_issuer_name(cert));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) == 1) {
        for (unsigned int i = 0; i < length; ++i) {
            char pair[4];
            // Upper-case hex pairs joined by colons; a 32-byte SHA-256 gives 95 characters. `pair`
            // holds two digits, a colon and the terminator.
            std::snprintf(pair, sizeof pair, i + 1 < length ? "%02X:" : "%02X", digest[i]);
            verdict.fingerprint += pair;
        }
    }
    return verdict;
}

TlsPeerVerdict GetTlsPeerVerdict(SSL* tls) {
    // get1 takes a reference, which is released right after the description is made.
    X509* cert = tls != nullptr ? SSL_get1_peer_certificate(tls) : nullptr;
    if (cert == nullptr) {
        TlsPeerVerdict verdict;
        verdict.reason = "no certificate";
        return verdict;
    }
    TlsPeerVerdict verdict = DescribeTlsCertificate(cert);
    X509_free(cert);

    const intptr_t recorded =
        verifyErrorIndex >= 0 ? reinterpret_cast<intptr_t>(SSL_get_ex_data(tls, verifyErrorIndex)) : 0;
    // A recorded 19 gives error 18; with nothing recorded, OpenSSL's verify result is used.
    const long error = recorded != 0 ? static_cast<long>(recorded - 1) : SSL_get_verify_result(tls);
    // A certificate whose digest failed, leaving an empty fingerprint, is never trusted even with
    // no verify error.
    verdict.trusted = error == X509_V_OK && !verdict.fingerprint.empty();
    if (!verdict.trusted)
        verdict.reason = X509_verify_cert_error_string(error);
    return verdict;
}

bool IsTlsCertificateAccepted(const std::string& host, int port, const std::string& fingerprint) {
    std::lock_guard<std::mutex> lock(acceptedMutex);
    return accepted.count(AcceptedKey(host, port, fingerprint)) != 0;
}

void AcceptTlsCertificate(const std::string& host, int port, const std::string& fingerprint) {
    std::lock_guard<std::mutex> lock(acceptedMutex);
    accepted.insert(AcceptedKey(host, port, fingerprint));
}
