// Query line parsing and reply line building, over bytes only.
#include "protocol/IdentProtocol.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

constexpr std::uint32_t highestPort = 65535;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void skipBlanks(std::string_view text, std::size_t& at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
}

// Reads a port from 1 to 65535 at `at`; no port when there are no digits or the value is out of range.
std::optional<std::uint16_t> readPort(std::string_view text, std::size_t& at)
{
    const std::size_t start = at;
    std::uint32_t value = 0;
    while (at < text.size() && isDigit(text[at])) {
        value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
        if (value > highestPort)
            return std::nullopt; // also stops a long run of digits from overflowing
        ++at;
    }
    if (at == start || value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The text up to its first CR, LF or NUL, none of which a reply field may hold.
std::string_view replyField(std::string_view text)
{
    const auto end = std::find_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return text.substr(0, static_cast<std::size_t>(end - text.begin()));
}

// Appends the port in decimal, without a text of its own in between.
void appendPort(std::string& text, std::uint16_t port)
{
    std::array<char, 5> digits{}; // 65535 at most
    char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), port).ptr;
    text.append(digits.data(), end);
}

bool isColon(char c)
{
    return c == ':';
}

// Appends the system without its colons.
void appendSystem(std::string& reply, std::string_view system)
{
    if (std::none_of(system.begin(), system.end(), isColon)) {
        reply.append(system);
        return;
    }
    for (const char c : system)
        if (!isColon(c))
            reply.push_back(c);
}

// The reply's part after the pair: the response type, the system and the user ID, or the
// error when they name no user; and the line end.
void appendIdentity(std::string& reply, std::string_view system, std::string_view userId)
{
    if (NamesUser(system, userId)) {
        reply.append(" : USERID : ");
        appendSystem(reply, replyField(system));
        reply.append(" : ").append(replyField(userId));
    } else {
        reply.append(" : ERROR : UNKNOWN-ERROR");
    }
    reply.append("\r\n");
}

} // namespace

bool NamesUser(std::string_view system, std::string_view userId)
{
    // Both texts go out as they are, blanks too; each needs one octet on the wire, the system
    // one besides the colons left out of it.
    const std::string_view systemField = replyField(system);
    return !std::all_of(systemField.begin(), systemField.end(), isColon) && !replyField(userId).empty();
}

std::optional<PortPair> ParseQueryLine(std::string_view line)
{
    std::size_t at = 0;
    skipBlanks(line, at);
    const auto first = readPort(line, at);
    if (!first)
        return std::nullopt;
    skipBlanks(line, at);
    if (at >= line.size() || line[at] != ',')
        return std::nullopt;
    ++at;
    skipBlanks(line, at);
    const auto second = readPort(line, at);
    if (!second)
        return std::nullopt;
    skipBlanks(line, at);
    if (at != line.size())
        return std::nullopt;
    return PortPair{*first, *second};
}

QueryOutcome ExamineQuery(std::string_view received, bool peerClosed)
{
    const std::string_view head = received.substr(0, QueryLimit);
    const std::size_t lineEnd = head.find('\n');
    if (lineEnd != std::string_view::npos) {
        std::string_view line = head.substr(0, lineEnd);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return {QueryOutcome::Step::Answer, ParseQueryLine(line)};
    }
    if (received.size() >= QueryLimit || (peerClosed && !received.empty()))
        return {QueryOutcome::Step::Answer, std::nullopt};
    if (peerClosed)
        return {QueryOutcome::Step::Drop, std::nullopt};
    return {QueryOutcome::Step::Wait, std::nullopt};
}

std::string BuildReply(std::string_view firstPort, std::string_view secondPort, std::string_view system,
                       std::string_view userId)
{
    std::string reply;
    reply.reserve(firstPort.size() + secondPort.size() + system.size() + userId.size() + 20);
    BuildReply(reply, firstPort, secondPort, system, userId);
    return reply;
}

void BuildReply(std::string& reply, std::string_view firstPort, std::string_view secondPort, std::string_view system,
                std::string_view userId)
{
    reply.clear();
    reply.append(firstPort).append(", ").append(secondPort);
    appendIdentity(reply, system, userId);
}

void BuildReply(std::string& reply, PortPair ports, std::string_view system, std::string_view userId)
{
    reply.clear();
    appendPort(reply, ports.first);
    reply.append(", ");
    appendPort(reply, ports.second);
    appendIdentity(reply, system, userId);
}

void BuildErrorReply(std::string& reply, std::string_view firstPort, std::string_view secondPort,
                     std::string_view error)
{
    reply.clear();
    reply.append(firstPort).append(", ").append(secondPort);
    reply.append(" : ERROR : ").append(error).append("\r\n");
}

void BuildErrorReply(std::string& reply, PortPair ports, std::string_view error)
{
    reply.clear();
    appendPort(reply, ports.first);
    reply.append(", ");
    appendPort(reply, ports.second);
    reply.append(" : ERROR : ").append(error).append("\r\n");
}
