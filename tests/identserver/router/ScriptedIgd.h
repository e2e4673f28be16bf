// ScriptedIgd: an HTTP stand-in for a UPnP gateway device on loopback: its description and SOAP answers as a test says.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedIgd
{
public:
    // One SOAP call as it came: the action (after '#' in SOAPAction) and the body.
    struct Call
    {
        std::string action;
        std::string body;
    };
    // The answer's HTTP status and body.
    struct Reply
    {
        int status = 200;
        std::string body;
    };
    // The answer to the call; `number` counts the calls of that action from 1.
    using Answer = std::function<Reply(const Call& call, int number)>;

    // Serves a device with these service types (each at /ctl/<index>) on 127.0.0.1.
    ScriptedIgd(std::vector<std::string> serviceTypes, Answer answer);
    ~ScriptedIgd();
    ScriptedIgd(const ScriptedIgd&) = delete;
    ScriptedIgd& operator=(const ScriptedIgd&) = delete;

    std::string DescriptionUrl() const;
    std::vector<Call> Calls() const;
    // The actions of the calls, in order.
    std::vector<std::string> Actions() const;
    // The text of one argument in a call's body ("" when absent).
    static std::string Argument(const Call& call, const std::string& name);

    // A SOAP answer with these arguments (<name>value</name>...), and a UPnP error.
    static Reply Ok(const std::string& action, const std::vector<std::pair<std::string, std::string>>& arguments = {});
    static Reply Error(int code, const std::string& description);

    static constexpr const char* Connection = "urn:schemas-upnp-org:service:WANIPConnection:1";
    static constexpr const char* PppConnection = "urn:schemas-upnp-org:service:WANPPPConnection:1";
    static constexpr const char* Firewall = "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1";
    static constexpr const char* CommonInterface = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";
    static constexpr const char* Printer = "urn:schemas-upnp-org:service:PrintBasic:1";

private:
    void serve();
    void handle(int fd);
    std::string description() const;

    std::vector<std::string> serviceTypes_;
    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::thread thread_;
};
