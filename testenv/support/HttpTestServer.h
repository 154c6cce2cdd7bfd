#pragma once
// A small HTTP server of the tests' own on a loopback port, run by the test's event loop: each path answers
// as the test set it (status, body with or without Content-Length, chunked, slowly, or a redirect);
// other paths get 404. With a certificate and key it speaks HTTPS.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QTcpServer;
class QTcpSocket;

namespace testenv {

class HttpTestServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        // Without length and not chunked, the end of the body is the end of the connection.
        bool withLength = true;
        bool chunked = false;
        // Pieces of the body are sent this far apart (0: all at once).
        int pieceDelayMs = 0;
        int pieces = 1;
        // For a redirect: the Location header.
        QString location;
        // A server that lies: the Content-Length sent is the body's plus this (the body is sent as it is).
        qint64 lengthLie = 0;
    };

    HttpTestServer();
    ~HttpTestServer() override;

    // Listens on 127.0.0.1 at a free port; with certPath and keyPath over TLS.
    bool Start(const QString& certPath = {}, const QString& keyPath = {});
    void Set(const QString& path, const Answer& answer);
    void Remove(const QString& path);
    // The URL of the path on this server ("/updates/").
    QUrl Url(const QString& path) const;
    // The paths asked for so far, in order.
    const QStringList& Requests() const { return requests; }

private:
    void Serve(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server;
    bool tls = false;
    QHash<QString, Answer> answers;
    QStringList requests;
};

} // namespace testenv
