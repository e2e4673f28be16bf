// A bound TCP socket without listen: connections to its port get a reset, so no other test can take the port.
#include "tests/support/RefusingPort.h"

#include <QTcpSocket>

RefusingPort::RefusingPort() : socket_(new QTcpSocket(this))
{
    socket_->bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress);
}

RefusingPort::~RefusingPort() = default;

std::string RefusingPort::port() const
{
    return std::to_string(socket_->localPort());
}
