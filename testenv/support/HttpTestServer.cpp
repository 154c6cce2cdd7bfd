/*
 * Serves canned HTTP answers from a loopback port inside the test's event loop. Start picks plain
 * TCP or TLS and listens, Set and Remove fill a path-to-answer table, and each accepted socket
 * goes through Serve. Serve gathers a request up to its blank line, logs the path, looks it up
 * (falling back to 404) and writes the status line and headers at once. It then schedules the body
 * pieces and the closing step on timers, so a slow or chunked answer never blocks the loop. Url
 * builds addresses from the scheme chosen at Start and the port the kernel assigned.
 */
#include "testenv/support/HttpTestServer.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace testenv {

namespace {

// Any status not listed still gets a well-formed status line, just with a generic phrase.
QByteArray Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

HttpTestServer::HttpTestServer() = default;
HttpTestServer::~HttpTestServer() = default;

bool HttpTestServer::Start(const QString& certPath, const QString& keyPath) {
    if (!certPath.isEmpty()) {
        QFile cert(certPath), key(keyPath);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(cert.readAll()));
        // The key file must hold an RSA key in PEM, QSslKey's default encoding.
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        auto ssl = std::make_unique<QSslServer>();
        ssl->setSslConfiguration(config);
        server = std::move(ssl);
        tls = true;
    } else {
        server = std::make_unique<QTcpServer>();
    }
    // Port 0 lets the kernel choose a free port, which Url reads back through serverPort().
    if (!server->listen(QHostAddress::LocalHost, 0))
        return false;
    // A TLS connection is handed over once its handshake is done.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Drains every pending connection, since one signal may stand for several.
        while (QTcpSocket* socket = server->nextPendingConnection())
            Serve(socket);
    });
    return true;
}

void HttpTestServer::Set(const QString& path, const Answer& answer) { answers.insert(path, answer); }
void HttpTestServer::Remove(const QString& path) { answers.remove(path); }

QUrl HttpTestServer::Url(const QString& path) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(server->serverPort())
                    .arg(path));
}

void HttpTestServer::Serve(QTcpSocket* socket) {
    // Shared by every copy of the lambda, so bytes from several readyRead calls add up to one
    // request.
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
        *request += socket->readAll();
        // Nothing is answered until the blank line ending the headers has arrived.
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (end < 0 || request->isEmpty())
            return;
        // The request line is split on spaces, so "GET /a HTTP/1.1" gives the path "/a" as the
        // second field. A line with no space yields an empty path, which is still logged and
        // looked up.
        const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
        request->clear();
        const QString path = line.size() > 1 ? QString::fromUtf8(line.at(1)) : QString();
        requests << path;
        Answer answer;
        if (auto found = answers.constFind(path); found != answers.constEnd())
            answer = *found;
        else
            answer.status = 404, answer.body = "not here\n";
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + Reason(answer.status) +
                          "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
        if (!answer.location.isEmpty())
            head += "Location: " + answer.location.toUtf8() + "\r\n";
        if (answer.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (answer.withLength)
            head += "Content-Length: " + QByteArray::number(answer.body.size() + answer.lengthLie) + "\r\n";
        socket->write(head + "\r\n");
        const int pieces = qMax(1, answer.pieces);
        // The piece size is rounded up: a 10-byte body in 3 pieces gives size 4, so pieces of 4, 4
        // and 2 bytes.
        const qsizetype size = (answer.body.size() + pieces - 1) / pieces;
        QPointer<QTcpSocket> guard(socket);
        // Runs pieces+1 times: steps 0 to pieces-1 send body slices at pieceDelayMs*i, and step
        // pieces ends the response at the same spacing.
        for (int i = 0; i <= pieces; ++i) {
            QTimer::singleShot(answer.pieceDelayMs * i, this, [guard, answer, i, pieces, size] {
                // The client may have disconnected and the socket been deleted before a timer
                // fires; the QPointer then reads null.
                if (!guard)
                    return;
                if (i == pieces) {
                    if (answer.chunked)
                        guard->write("0\r\n\r\n");
                    guard->disconnectFromHost();
                    return;
                }
                const QByteArray piece = answer.body.mid(i * size, size);
                // With more pieces than bytes the later slices are empty; skipping them keeps a
                // zero-size chunk, which marks the end of a chunked body, from being written
                // early.
                if (piece.isEmpty())
                    return;
                if (answer.chunked)
                    guard->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
                else
                    guard->write(piece);
            });
        }
    });
}

} // namespace testenv
