// Fuzz target: any datagram read as the answer to a MAP request, and requests built from any fields.
#include "protocol/PcpMessage.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Builds a MAP request from fuzzed fields, checks it, and then hands ParseMapResponse a datagram
// that is either a patched copy of that request or raw input. The copy already carries the right
// nonce and port, which random bytes would hardly ever hit, so the parser's deeper steps are
// reached too. Whatever is accepted must match the request; a failed property aborts the run.
void check(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "pcp message: %s\n", what);
    std::abort();
}

// ConsumeData copies only what is left of the input; the {} makes the remaining bytes zero instead
// of undefined.
template <std::size_t N> std::array<std::uint8_t, N> consumeArray(FuzzedDataProvider& data)
{
    std::array<std::uint8_t, N> bytes{};
    data.ConsumeData(bytes.data(), bytes.size());
    return bytes;
}

pcp::MapRequest consumeRequest(FuzzedDataProvider& data)
{
    pcp::MapRequest request;
    request.clientAddress = consumeArray<16>(data);
    request.nonce = consumeArray<12>(data);
    request.lifetime = data.ConsumeIntegral<std::uint32_t>();
    request.protocol = data.ConsumeIntegral<std::uint8_t>();
    request.internalPort = data.ConsumeIntegral<std::uint16_t>();
    request.suggestedExternalPort = data.ConsumeIntegral<std::uint16_t>();
    request.suggestedExternalAddress = consumeArray<16>(data);
    return request;
}

void checkAnswer(const std::vector<std::uint8_t>& datagram, const pcp::MapRequest& request)
{
    const pcp::ParseOutcome outcome = pcp::ParseMapResponse(datagram, request);
    // Refusing is a valid outcome for any datagram, so only accepted ones are checked.
    if (!outcome.response)
        return;
    // Must stay ahead of the checks below, which index into the datagram and count on this lower
    // bound.
    check(datagram.size() >= pcp::MapMessageSize && datagram.size() <= pcp::MaxMessageSize,
          "accepted a datagram of a wrong size");
    check(datagram[0] == pcp::Version && datagram[1] == (pcp::ResponseBit | pcp::MapOpcode),
          "accepted a datagram that is no MAP answer");
    // The 12 nonce bytes follow the 24-byte header, at offsets 24 to 35.
    check(std::equal(request.nonce.begin(), request.nonce.end(), datagram.begin() + 24), "accepted a wrong nonce");
    check(outcome.response->internalPort == request.internalPort, "accepted another internal port");
    pcp::AddressText(outcome.response->externalAddress);
    pcp::ResultText(outcome.response->result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const pcp::MapRequest request = consumeRequest(data);
    const std::vector<std::uint8_t> built = pcp::BuildMapRequest(request);
    check(built.size() == pcp::MapMessageSize, "a request of a wrong size");
    // A request is never taken for its own answer.
    check(!pcp::ParseMapResponse(built, request).response, "a request read as an answer");

    // The rest either patches the request into an answer or is the datagram itself.
    std::vector<std::uint8_t> datagram;
    if (data.ConsumeBool()) {
        datagram = built;
        // Only the response bit is added; version, opcode, nonce and port stay those of the
        // request until a patch hits them.
        datagram[1] |= pcp::ResponseBit;
        // With a 60-byte request each pass takes one byte for the place and one for the value.
        // Stopping below 3 leaves something for the length: 7 bytes go to 5, 3 and 1, three
        // patches.
        while (data.remaining_bytes() >= 3) {
            const std::size_t at = data.ConsumeIntegralInRange<std::size_t>(0, datagram.size() - 1);
            datagram[at] = data.ConsumeIntegral<std::uint8_t>();
        }
        // Cuts the answer short or pads it with zeros, so sizes on both sides of the accepted
        // range turn up.
        datagram.resize(data.ConsumeIntegralInRange<std::size_t>(0, 1200));
    } else {
        datagram = data.ConsumeRemainingBytes<std::uint8_t>();
    }
    checkAnswer(datagram, request);
    return 0;
}
