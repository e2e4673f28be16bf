// Finding the program that holds a port through /proc, in a small tree of its own and for real.
#include "identserver/PortHolder.h"
#include "tests/support/FileContent.h"
#include "tests/support/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Lines as the kernel writes them: only listening sockets (state 0A) on the port count.
const QByteArray tcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000:0071 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0\n"
    "   1: 0100007F:0071 0100007F:9C40 06 00000000:00000000 03:00001000 00000000     0        0 0 3 0\n"
    "   2: 0100007F:0072 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5151 1 0\n"
    "   3: 0100007F:0071 0100007F:9C41 01 00000000:00000000 00:00000000 00000000  1000        0 6161 1 0\n"
    "   4: garbage\n";
// The IPv6 table has the same columns, with addresses of 32 hex digits instead of 8. Ports are hex
// in both: 0071 is 7 * 16 + 1 = 113.
const QByteArray tcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:0071 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 7373 1 0\n";

// For port 113 the first table gives inode 4242 alone: rows 1 and 3 have the port but the states
// 06 and 01, row 2 is port 114 (0072), and the garbage row is passed over without spoiling the
// others. A port without a row and an empty table both give an empty list.
TEST(PortHolder, ListeningSocketsOfThePortInBothTables)
{
    EXPECT_EQ(listeningSocketInodes(tcpTable, 113), std::vector<std::uint64_t>{4242});
    EXPECT_EQ(listeningSocketInodes(tcpTable, 114), std::vector<std::uint64_t>{5151});
    EXPECT_EQ(listeningSocketInodes(tcp6Table, 113), std::vector<std::uint64_t>{7373});
    EXPECT_TRUE(listeningSocketInodes(tcpTable, 79).empty());
    EXPECT_TRUE(listeningSocketInodes(QByteArray(), 113).empty());
}

// A failed ASSERT returns from this helper only; the calling test is marked as failed but goes on.
void write(const QString& path, const QByteArray& content)
{
    ASSERT_TRUE(WriteFile(path, content));
}

// The lookup joins two sources: the tables give the inode of the listening socket, and the process
// whose fd folder has a link to socket:[inode] gives its name from comm.
TEST(PortHolder, NamesTheProcessWhoseDescriptorIsTheListeningSocket)
{
    QTemporaryDir proc;
    QDir root(proc.path());
    // The folder "self" stands for the entries of /proc that are not process numbers.
    ASSERT_TRUE(root.mkpath(QStringLiteral("net")) && root.mkpath(QStringLiteral("77/fd")) &&
                root.mkpath(QStringLiteral("88/fd")) && root.mkpath(QStringLiteral("self")));
    write(proc.filePath(QStringLiteral("net/tcp")), tcpTable);
    write(proc.filePath(QStringLiteral("net/tcp6")), tcp6Table);
    write(proc.filePath(QStringLiteral("77/comm")), "oidentd\n");
    write(proc.filePath(QStringLiteral("88/comm")), "bash\n");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), proc.filePath(QStringLiteral("88/fd/0"))));
    // The link's target does not exist as a file, just as in the real /proc; the inode can be
    // learnt only from the text of the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("socket:[5151]"), proc.filePath(QStringLiteral("88/fd/3"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("socket:[7373]"), proc.filePath(QStringLiteral("77/fd/4"))));

    EXPECT_EQ(portHolderName(113, proc.path()), QStringLiteral("oidentd")); // through its IPv6 socket
    EXPECT_EQ(portHolderName(114, proc.path()), QStringLiteral("bash"));
    EXPECT_TRUE(portHolderName(79, proc.path()).isEmpty()); // nothing listens there
    // The tables still list both listening sockets of port 113, but now no descriptor leads to
    // either of them.
    ASSERT_TRUE(QFile::remove(proc.filePath(QStringLiteral("77/fd/4"))));
    EXPECT_TRUE(portHolderName(113, proc.path()).isEmpty()); // its holder cannot be seen
}

// Uses the real /proc and follows one socket through bound, listening and closed; only the
// listening state may yield a name.
TEST(PortHolder, FindsThisVeryProcessHoldingARealPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one and the test cannot collide with
    // a running service; getsockname then tells which it was.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    EXPECT_TRUE(portHolderName(port).isEmpty()); // bound, not yet listening
    ASSERT_EQ(::listen(fd, 1), 0);
    // The expected name comes from comm, not from the program's path, because the kernel cuts comm
    // to 15 characters. Its closing newline is trimmed.
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    EXPECT_EQ(portHolderName(port), QString::fromLocal8Bit(comm.readAll().trimmed()));
    ::close(fd);
    EXPECT_TRUE(portHolderName(port).isEmpty());
}

} // namespace
