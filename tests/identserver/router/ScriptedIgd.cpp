// ScriptedIgd: one connection at a time, one request per connection, read up to its Content-Length.
#include "tests/identserver/router/ScriptedIgd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// send may take only part of the text, so the loop goes on from `sent` until everything is out.
// MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
// that would end the test process.
bool sendAll(int fd, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns a header's value, or "" when it is absent. Each candidate name must follow a line break,
// so the request line is never taken for a header. With name "Content-Length", the line
// "content-length: 42" gives "42": case is ignored and leading spaces are dropped.
std::string header(const std::string& head, const std::string& name)
{
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        // The size test comes first so that the index of the ':' stays inside `head`. The ':'
        // itself rules out longer names that merely begin with `name`.
        if (head.size() - at > name.size() && strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
            head[at + name.size()] == ':') {
            std::size_t start = at + name.size() + 1;
            while (start < head.size() && head[start] == ' ')
                ++start;
            return head.substr(start, head.find("\r\n", start) - start);
        }
    }
    return {};
}

} // namespace

ScriptedIgd::ScriptedIgd(std::vector<std::string> serviceTypes, Answer answer)
    : serviceTypes_(std::move(serviceTypes)), answer_(std::move(answer))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The bind asked for port 0, so the real port is known only after getsockname. It has to be
    // stored before anyone calls DescriptionUrl().
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedIgd::~ScriptedIgd()
{
    // serve() looks at the flag between connections, so join can also wait for a request still
    // being read. The listener is closed only once the thread has ended.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string ScriptedIgd::DescriptionUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/rootDesc.xml";
}

std::vector<ScriptedIgd::Call> ScriptedIgd::Calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> ScriptedIgd::Actions() const
{
    std::vector<std::string> actions;
    // Calls() returns a copy made under the lock, so this loop runs without it while the serving
    // thread may go on adding calls.
    for (const Call& call : Calls())
        actions.push_back(call.action);
    return actions;
}

std::string ScriptedIgd::Argument(const Call& call, const std::string& name)
{
    // Looks for the opening tag exactly as written, without attributes or a namespace prefix.
    const std::size_t open = call.body.find("<" + name + ">");
    if (open == std::string::npos)
        return {};
    // The 2 stands for '<' and '>'. For "NewLeaseDuration", 16 characters long, the text starts 18
    // after the tag's first character.
    const std::size_t start = open + name.size() + 2;
    return call.body.substr(start, call.body.find("</" + name + ">", start) - start);
}

ScriptedIgd::Reply ScriptedIgd::Ok(const std::string& action,
                                   const std::vector<std::pair<std::string, std::string>>& arguments)
{
    // The response element is named after the action, as SOAP has it. Names and values are
    // inserted unescaped, so a test must pass text that is already valid inside XML.
    std::string body = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                       action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">";
    for (const auto& [name, value] : arguments)
        body += "<" + name + ">" + value + "</" + name + ">";
    return Reply{200, body + "</u:" + action + "Response></s:Body></s:Envelope>\r\n"};
}

ScriptedIgd::Reply ScriptedIgd::Error(int code, const std::string& description)
{
    // SOAP 1.1 over HTTP sends faults with status 500. The UPnP code and text sit in the fault's
    // detail, apart from the HTTP status.
    return Reply{500, "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
                      "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                          std::to_string(code) + "</errorCode><errorDescription>" + description +
                          "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>\r\n"};
}

std::string ScriptedIgd::description() const
{
    std::string services;
    // The index keeps the URLs of the services apart even when a type is listed twice: the second
    // service gets /ctl/1, /evt/1 and /scpd/1.xml.
    for (std::size_t i = 0; i < serviceTypes_.size(); ++i) {
        const std::string n = std::to_string(i);
        services += "<service><serviceType>" + serviceTypes_[i] + "</serviceType><serviceId>urn:upnp-org:serviceId:s" +
                    n + "</serviceId><controlURL>/ctl/" + n + "</controlURL><eventSubURL>/evt/" + n +
                    "</eventSubURL><SCPDURL>/scpd/" + n + ".xml</SCPDURL></service>";
    }
    return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:2"
           "</deviceType><friendlyName>stand-in</friendlyName><serviceList>" +
           services + "</serviceList></device></root>\r\n";
}

void ScriptedIgd::serve()
{
    while (!stop_) {
        // The short timeout brings the loop back to stop_ every 20 ms when nobody connects. A
        // blocking accept would keep the destructor waiting in join.
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // handle() leaves the descriptor open on every path, including its early return, and the
        // close below is the single place that releases it.
        handle(fd);
        ::close(fd);
    }
}

void ScriptedIgd::handle(int fd)
{
    std::string request;
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    char buffer[4096];
    // Each round waits up to 20 ms, and rounds that deliver data count towards the 100 too.
    for (int polls = 0; polls < 100; ++polls) { // 2 s at most for a request
        // headEnd is where the blank line's "\r\n\r\n" begins, hence the 4. With headEnd at 200
        // and a Content-Length of 50, the request is complete at 254 bytes.
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + wanted)
            break;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
        // The search covers everything received so far, because the four bytes can be split
        // between two reads. Once found, the position and the wanted length stay fixed.
        if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
            // The + 2 keeps the line break that ends the last header line, so each header in the
            // text is a whole line.
            const std::string length = header(request.substr(0, headEnd + 2), "Content-Length");
            wanted = length.empty() ? 0 : std::stoul(length);
        }
    }
    // Without a complete head there is nothing to answer; the connection is closed without a reply
    // or a logged call.
    if (headEnd == std::string::npos)
        return;
    Reply reply;
    // Any GET gets the description, whatever its path, and is not logged, so Calls() and Actions()
    // hold only the other requests.
    if (request.starts_with("GET ")) {
        reply.body = description();
    } else {
        // The header looks like "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping"
        // with its quotes. Cutting after '#' and dropping the closing quote leaves AddPortMapping.
        std::string action = header(request.substr(0, headEnd + 2), "SOAPAction");
        if (const std::size_t hash = action.find('#'); hash != std::string::npos)
            action = action.substr(hash + 1);
        if (!action.empty() && action.back() == '"')
            action.pop_back();
        const Call call{action, request.substr(headEnd + 4)};
        int number = 0;
        {
            // The call is stored before counting, so it counts itself and the first of an action
            // gets number 1. The lock ends before answer_ runs, which lets a script call Calls()
            // or Actions().
            const std::lock_guard lock(mutex_);
            calls_.push_back(call);
            for (const Call& earlier : calls_)
                number += earlier.action == action ? 1 : 0;
        }
        reply = answer_(call, number);
    }
    sendAll(fd, "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Internal Server Error") +
                    "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                    std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
}
