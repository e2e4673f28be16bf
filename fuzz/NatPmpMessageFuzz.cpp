// Fuzz target: any datagram read as the answer to the NAT-PMP address and mapping requests.
#include "protocol/NatPmpMessage.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Builds a mapping request from fuzzed fields, then offers one datagram to both answer parsers,
// the mapping one and the address one. A refusal is always fine; an accepted answer must have a
// fitting size and opcode, and a mapping answer must also match the request's port. Any property
// that fails aborts the run through this function.
void check(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "nat-pmp message: %s\n", what);
    std::abort();
}

// Reads two bytes, high one first: 0x01 0xBB gives 443. The caller must make sure that at + 1 lies
// inside the datagram.
std::uint16_t get16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    natpmp::MapRequest request;
    request.internalPort = data.ConsumeIntegral<std::uint16_t>();
    request.suggestedExternalPort = data.ConsumeIntegral<std::uint16_t>();
    request.lifetime = data.ConsumeIntegral<std::uint32_t>();
    const std::vector<std::uint8_t> built = natpmp::BuildMapRequest(request);
    check(built.size() == 12, "a request of a wrong size");
    // A request that comes back unchanged must not count as a granted mapping.
    check(!natpmp::ParseMapAnswer(built, request).answer, "a request read as its answer");
    // The integers above are taken from the end of the input, so the datagram is the input's
    // front, less the last 8 bytes (2 + 2 + 4).
    const std::vector<std::uint8_t> datagram = data.ConsumeRemainingBytes<std::uint8_t>();

    if (const auto mapped = natpmp::ParseMapAnswer(datagram, request); mapped.answer) {
        // The short form is allowed only with a nonzero result: a success must come at full size.
        check(datagram.size() == natpmp::MapAnswerSize ||
                  (datagram.size() == natpmp::ErrorAnswerSize && mapped.answer->result != 0),
              "a mapping answer of a wrong size");
        check(datagram[0] == natpmp::Version && datagram[1] == (natpmp::ResponseBit | natpmp::TcpMapOpcode),
              "another opcode read as the TCP mapping's answer");
        // The size is tested first because the short error form is not read for a port; get16 runs
        // only on a full answer.
        check(datagram.size() == natpmp::ErrorAnswerSize || get16(datagram, 8) == request.internalPort,
              "another internal port accepted");
        // Called for its run alone, with whatever result code the datagram carried.
        natpmp::ResultText(mapped.answer->result);
    }
    if (const auto address = natpmp::ParsePublicAddressAnswer(datagram); address.answer) {
        check(datagram.size() == natpmp::PublicAddressAnswerSize ||
                  (datagram.size() == natpmp::ErrorAnswerSize && address.answer->result != 0),
              "an address answer of a wrong size");
        check(datagram[1] == (natpmp::ResponseBit | natpmp::PublicAddressOpcode),
              "another opcode read as the address answer");
    }
    return 0;
}
