#pragma once

// The control port of a stand-alone fake: 127.0.0.1, one command per line,
// each answered by one line.

#include <functional>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

// Listens on `port` (0: any) and answers every line a client sends with
// `answer(line)` (trimmed) and a newline, `context` owning the connections.
inline bool listenForControlLines(QTcpServer* server, quint16 port, QObject* context,
    const std::function<QByteArray(const QByteArray&)>& answer)
{
    if (!server->listen(QHostAddress::LocalHost, port))
        return false;
    QObject::connect(server, &QTcpServer::newConnection, context, [server, context, answer] {
        while (QTcpSocket* s = server->nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, context, [s, answer] {
                while (s->canReadLine()) {
                    const QByteArray line = s->readLine().trimmed();
                    s->write(answer(line) + '\n');
                    s->flush();
                }
                // A line longer than any command is a fault of the peer.
                if (s->bytesAvailable() > 1 << 20)
                    s->abort();
            });
        }
    });
    return true;
}
