// The loopback peer on QTcpServer, independent of the socket component under test.
#include "tests/support/LoopbackPeer.h"

#include <QTcpServer>
#include <QTcpSocket>

// Accepts connections on Qt's event loop and keeps two parallel lists, sockets and received bytes,
// with the same index for the same connection. Both only grow, so indexes stay valid after a
// disconnect, and nothing is accepted or recorded unless events are dispatched.
LoopbackPeer::LoopbackPeer() : server_(new QTcpServer(this))
{
    server_->listen(QHostAddress::LocalHost, 0);
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* connection = server_->nextPendingConnection()) {
            const std::size_t index = connections_.size();
            connections_.push_back(connection);
            received_.emplace_back();
            // Captures the index rather than a reference to the string, because received_ may move
            // its elements when another connection is added.
            connect(connection, &QTcpSocket::readyRead, this, [this, connection, index] {
                const QByteArray bytes = connection->readAll();
                received_[index].append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            });
        }
    });
}

LoopbackPeer::~LoopbackPeer() = default;

std::string LoopbackPeer::port() const
{
    return std::to_string(server_->serverPort());
}

std::string LoopbackPeer::received() const
{
    return received_.empty() ? std::string() : received_.back();
}

std::string LoopbackPeer::peerPort() const
{
    return connections_.empty() ? std::string() : std::to_string(connections_.back()->peerPort());
}

void LoopbackPeer::send(const std::string& bytes)
{
    if (connections_.empty())
        return;
    connections_.back()->write(bytes.data(), static_cast<qint64>(bytes.size()));
    connections_.back()->flush();
}

void LoopbackPeer::close(int index)
{
    const int count = accepted();
    // With three accepted, -1 picks 2 and 0 picks 0; with none, -1 stays -1 and the range check
    // below refuses it.
    const int chosen = index < 0 ? count - 1 : index;
    if (chosen >= 0 && chosen < count)
        connections_[static_cast<std::size_t>(chosen)]->disconnectFromHost();
}
