// A TCP peer on 127.0.0.1 for tests: accepts connections, records what they send, answers on request.
#pragma once

#include <QObject>

#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

class LoopbackPeer : public QObject
{
public:
    // Listens on 127.0.0.1 on a free port.
    LoopbackPeer();
    ~LoopbackPeer() override;

    // The listening port as decimal text; "0" when listening failed.
    std::string port() const;
    // Connections accepted so far.
    int accepted() const { return static_cast<int>(connections_.size()); }
    // Bytes received on the latest connection (empty when there is none).
    std::string received() const;
    // Local port of the remote end of the latest connection, as decimal text (empty when there is none).
    std::string peerPort() const;
    // Writes bytes on the latest connection and pushes them out at once.
    void send(const std::string& bytes);
    // Closes a connection gracefully (FIN after everything written): by its order of
    // acceptance from 0, or the latest when -1. Does nothing for an unknown index.
    void close(int index = -1);

private:
    QTcpServer* server_;
    std::vector<QTcpSocket*> connections_; // owned by server_ (Qt parent)
    std::vector<std::string> received_;
};
