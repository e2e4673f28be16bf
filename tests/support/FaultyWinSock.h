// The real WinSock stand-in with chosen calls made to fail with chosen codes, and a send that can take only part.
#pragma once

#include "PosixWinSock.h"

#include <map>
#include <string>
#include <vector>

class FaultyWinSock : public PosixWinSock
{
public:
    // `call` (a WinSock function name) fails with `error` once `afterCalls` of its calls have run normally.
    void failCall(const std::string& call, int error, int afterCalls = 0) { faults_[call] = Fault{error, afterCalls}; }
    // Each send takes at most `bytes` (0: no limit).
    void limitSend(int bytes) { sendLimit_ = bytes; }
    // The length asked of every send call, in order.
    const std::vector<int>& sendLengths() const { return sendLengths_; }

    int WSAStartup(WORD versionRequested, WSADATA* data) override;
    int WSACleanup() override;
    int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events) override;
    SOCKET socket(int af, int type, int protocol) override;
    int listen(SOCKET s, int backlog) override;
    int send(SOCKET s, const char* buf, int len, int flags) override;

private:
    struct Fault
    {
        int error = 0;
        int callsLeft = 0; // normal calls before the failures start
    };
    // True (error set) when this call of `call` is to fail.
    bool failing(const std::string& call);

    std::map<std::string, Fault> faults_;
    int sendLimit_ = 0;
    std::vector<int> sendLengths_;
};
