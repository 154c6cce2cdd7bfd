#pragma once
// The one TLS client context of the process, shared by every FTP control and data connection, and what the
// login needs to judge a server's certificate: its description and the certificates the user accepted.
//
// The context negotiates TLS 1.2 or newer with the library's default options and verifies the server's
// chain against the system's trusted authorities. A failed verification does not end the handshake: the
// connection finishes it, then reads the verdict (TlsPeerVerdict) before anything is sent through TLS, and
// asks the user when it is bad.

#include <openssl/ssl.h>
#include <string>

// Made on first use (thread-safely) and never freed. NULL when the library cannot make one.
SSL_CTX* GetTlsClientContext();

// Puts a TLS session on a socket, as SSL_set_fd does, but through a socket layer that sends with
// MSG_NOSIGNAL: OpenSSL's own socket layer writes with write(), and a write to a connection the server has
// closed would raise SIGPIPE and end the program. The socket stays open when the session is freed.
bool AttachTlsSocket(SSL* tls, int socketFd);

// A TLS session for the socket from the shared context. verifyHost (a name or an IPv4 text; may be NULL)
// is the name the certificate must carry; a name also goes out as the server name indication.
SSL* CreateSSLForSocket(int socketFd, const char* verifyHost);

// The context's verify callback: keeps the first failure of the chain on the session and lets the
// handshake finish, so the verdict can be shown to the user.
int TlsVerifyCallback(int preverifyOk, X509_STORE_CTX* store);

// Adds the authorities of a PEM file to the shared context's trust (the test suites' own authorities).
bool AddTlsTrustedAuthority(const char* pemPath);

// The server certificate of a finished handshake and why it is not trusted.
struct TlsPeerVerdict {
    bool trusted = false;
    std::string subject; // one-line distinguished names
    std::string issuer;
    std::string fingerprint; // SHA-256, upper-case hex pairs separated by ":"
    std::string reason;      // the library's text of the first failure; "" when trusted
};
TlsPeerVerdict GetTlsPeerVerdict(SSL* tls);
// Subject, issuer and fingerprint of a certificate; trusted and reason are left to the caller.
TlsPeerVerdict DescribeTlsCertificate(X509* cert);
// The text of question 61 about such a certificate of that host: subject, issuer, fingerprint and reason.
std::string UntrustedCertificateQuestion(const TlsPeerVerdict& verdict, const std::string& hostName);

// Certificates the user chose to trust anyway, per host and port, for the rest of the process.
bool IsTlsCertificateAccepted(const std::string& host, int port, const std::string& fingerprint);
void AcceptTlsCertificate(const std::string& host, int port, const std::string& fingerprint);
