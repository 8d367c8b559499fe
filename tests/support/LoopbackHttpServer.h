// A tiny HTTP/1.0 server on 127.0.0.1 for feed tests (Qt Network, main
// thread, driven by the test's event loop). Each path answers with a canned
// response; every request's path is recorded.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

#include "QtTestLoop.h"

namespace orvo::test {

// Answers HTTP requests from the code under test with canned replies. The constructor starts
// listening; accept gathers a connection's bytes up to the blank line that ends the request head,
// takes the path from the request line, records it and passes the matching Response to respond.
// All of this runs in Qt signal handlers, so nothing is answered unless the test turns the event
// loop. A route must be set before its request arrives, because the lookup happens at that moment.
class LoopbackHttpServer {
public:
    enum class Behaviour { answer, silent, drip, closeAtOnce };
    struct Response {
        int status = 200;
        QByteArray body;
        Behaviour behaviour = Behaviour::answer;
        bool sendLength = true;
    };

    LoopbackHttpServer() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
        });
        // Port 0 lets the system pick a free port, so test programs running side by side do not
        // collide; url() reads the chosen port back.
        server_.listen(QHostAddress::LocalHost, 0);
    }

    void route(const std::string& path, Response response) { routes_[path] = std::move(response); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    std::string base() const { return url(""); }
    const std::vector<std::string>& requests() const { return requests_; }

private:
    void accept(QTcpSocket* socket) {
        // Shared between calls of the readyRead handler, because a request head may arrive in
        // several pieces.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            // The query stays in the path: "GET /a?x=1 HTTP/1.0" gives "/a?x=1", which must equal
            // a route exactly.
            const std::string path = requestLine.size() > 1 ? requestLine[1].toStdString() : "";
            requests_.push_back(path);
            auto found = routes_.find(path);
            Response response = found != routes_.end() ? found->second : Response{404, "missing"};
            respond(socket, response);
        });
    }

    static void respond(QTcpSocket* socket, const Response& response) {
        switch (response.behaviour) {
        case Behaviour::silent:
            return; // never answers
        case Behaviour::closeAtOnce:
            socket->disconnectFromHost();
            return;
        case Behaviour::drip: {
            // A header, then a byte every 50 ms for ever.
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{");
            // Owned by the socket, so the dripping ends when the socket is deleted after
            // disconnecting.
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            timer->start(50);
            return;
        }
        case Behaviour::answer:
            break;
        }
        QByteArray head = "HTTP/1.0 " + QByteArray::number(response.status) + " X\r\n";
        head += "Content-Type: application/json\r\n";
        // Without the length, only the closing connection tells the client where the body ends.
        if (response.sendLength) head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "\r\n";
        socket->write(head + response.body);
        // Closes only after the pending bytes are written.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<std::string, Response> routes_;
    std::vector<std::string> requests_;
};

} // namespace orvo::test
