// The server side of the ident wire format: reading the query line, building the reply line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The two ports a query names, in the order asked.
struct PortPair
{
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    bool operator==(const PortPair&) const = default;
};

// Bytes of a query without a line end after which it is answered all the same.
inline constexpr std::size_t QueryLimit = 1000;

// The pair of one query line (without its line end): two decimal ports from 1 to 65535
// with a comma between them, blanks or tabs allowed around each. No pair when the line
// is anything else.
std::optional<PortPair> ParseQueryLine(std::string_view line);

// What the bytes received on a connection so far call for.
struct QueryOutcome
{
    enum class Step { Wait, Answer, Drop };
    Step step = Step::Wait;
    // With Answer: the pair asked for, or none when the reply names the connection's own ports.
    std::optional<PortPair> asked;
    bool operator==(const QueryOutcome&) const = default;
};

// Looks at everything received so far; `peerClosed` once the asker has sent its end.
// Answer with the asked pair once a well-formed line has ended (LF or CR LF); Answer
// without a pair for any other line, for QueryLimit bytes without a line end, or for
// bytes that the asker's close left without one; Drop when the asker closed having
// sent nothing; otherwise Wait.
QueryOutcome ExamineQuery(std::string_view received, bool peerClosed);

// The reply line: "<first>, <second> : USERID : <system> : <user ID>" and CR LF. The
// texts go out as given, but each ends before its first CR, LF or NUL: those would end
// the line early or put a second line on the wire; and the system loses every ':', which
// would end its field early. Nothing is trimmed: a text of blanks goes out as it is. When
// the user ID or the system is then empty, no USERID line can be made: the reply is
// "<first>, <second> : ERROR : UNKNOWN-ERROR".
// Whether the texts make a USERID reply (see BuildReply); false: the reply is the error.
bool NamesUser(std::string_view system, std::string_view userId);

std::string BuildReply(std::string_view firstPort, std::string_view secondPort, std::string_view system,
                       std::string_view userId);
// The same line written into `reply` in place of what it held: a reply kept from one to the
// next keeps its room, so building it allocates nothing.
void BuildReply(std::string& reply, std::string_view firstPort, std::string_view secondPort, std::string_view system,
                std::string_view userId);
// The same line for the pair asked, its ports in decimal.
void BuildReply(std::string& reply, PortPair ports, std::string_view system, std::string_view userId);

// The error line: "<first>, <second> : ERROR : <error>" and CR LF, the error one of RFC 1413's
// names (NO-USER), written into `reply` in place of what it held.
void BuildErrorReply(std::string& reply, std::string_view firstPort, std::string_view secondPort,
                     std::string_view error);
void BuildErrorReply(std::string& reply, PortPair ports, std::string_view error);
