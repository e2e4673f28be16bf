// Fuzz target: the ident query of any bytes, and the reply line of any texts.
#include "fuzz/FuzzCheck.h"
#include "protocol/IdentProtocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace {

// Cuts one fuzzer input into a peer-closed flag and six texts, then tests two independent halves.
// checkQuery looks at how ExamineQuery judges received bytes, and checkReply at the line
// BuildReply makes of ports, system and user ID. Neither compares with stored answers: they test
// properties that must hold for every input, and a broken one aborts the run.
constexpr FuzzCheck check("ident protocol");

void checkQuery(const std::string& received, bool peerClosed, const std::string& more)
{
    const QueryOutcome outcome = ExamineQuery(received, peerClosed);
    if (outcome.step == QueryOutcome::Step::Drop)
        check(received.empty() && peerClosed, "dropped a connection that sent bytes");
    if (outcome.asked) {
        check(outcome.asked->first != 0 && outcome.asked->second != 0, "a port 0 was asked");
        // Written back as text, such as "6193,23", the pair must parse to the same two ports in
        // the same order.
        const std::string line = std::to_string(outcome.asked->first) + "," + std::to_string(outcome.asked->second);
        check(ParseQueryLine(line) == outcome.asked, "the asked pair does not parse back");
    }
    // Once answered, later bytes do not change the answer.
    if (outcome.step == QueryOutcome::Step::Answer && !peerClosed)
        check(ExamineQuery(received + more, false) == outcome, "later bytes changed the answer");
}

void checkReply(const std::string& first, const std::string& second, const std::string& system,
                const std::string& userId)
{
    const std::string reply = BuildReply(first, second, system, userId);
    const std::string pair = first + ", " + second + " : ";
    // NamesUser chooses the form of the reply; the error form holds no free text beyond the ports,
    // so it can be compared whole.
    if (!NamesUser(system, userId)) {
        check(reply == pair + "ERROR : UNKNOWN-ERROR\r\n", "no user named, yet no error reply");
        return;
    }
    const std::string head = pair + "USERID : ";
    check(reply.starts_with(head), "the reply does not start with its ports");
    check(reply.ends_with("\r\n"), "the reply has no line end");
    // The head ends in a blank, so the CR LF found above cannot overlap it and the subtraction
    // stays at zero or more.
    const std::string_view texts = std::string_view(reply).substr(head.size(), reply.size() - head.size() - 2);
    // The length 3 is given because the NUL would otherwise end the literal.
    check(texts.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
          "CR, LF or NUL inside the reply line");
    // 3 is the " : " between the texts, 2 the CR LF: "UNIX" and "bob" allow 4 + 3 + 3 + 2 = 12,
    // just what "UNIX : bob" and its line end take.
    check(texts.size() + 2 <= system.size() + userId.size() + 3 + 2, "the reply is longer than its texts");
    // The system holds no colon: the first one after it is the separator before the user ID.
    const std::size_t separator = texts.find(':');
    // In "UNIX : bob" the first colon is at 5 and the three characters from 4 are " : ". Testing
    // for more than 0 first keeps separator - 1 from wrapping. Later colons belong to the user ID
    // and are allowed.
    check(separator != std::string_view::npos && separator > 0 && texts.substr(separator - 1, 3) == " : ",
          "a colon inside the system");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const bool peerClosed = data.ConsumeBool();
    const std::string first = data.ConsumeRandomLengthString(8);
    const std::string second = data.ConsumeRandomLengthString(8);
    const std::string system = data.ConsumeRandomLengthString(64);
    const std::string userId = data.ConsumeRandomLengthString(64);
    const std::string more = data.ConsumeRandomLengthString(64);
    const std::string received = data.ConsumeRemainingBytesAsString();

    // The result is dropped: the parser only has to get through raw bytes here.
    ParseQueryLine(received);
    checkQuery(received, peerClosed, more);
    checkReply(first, second, system, userId);
    return 0;
}
