// A loopback port that refuses connections: bound, never listening, held for the life of the object.
#pragma once

#include <QObject>

#include <string>

class QTcpSocket;

class RefusingPort : public QObject
{
public:
    RefusingPort();
    ~RefusingPort() override;
    // The port as decimal text; "0" when the bind failed.
    std::string port() const;

private:
    QTcpSocket* socket_;
};
