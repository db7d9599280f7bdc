#pragma once
// PackBits, the run-length coding of RLE channel rows: a header byte n, then
// n + 1 literal bytes (n below 128), or one byte repeated 257 - n times (n
// above 128); 128 is a packet that does nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace varnock {

// A packet reads at most this many bytes past the header that starts it.
constexpr size_t kPackBitsMostReach = 128;

namespace packbits {

// The one loop of the decoders below. `kCut`: bytes at and past `available`
// may not be read; otherwise every packet's bytes are readable.
template <bool kCut, typename Sink>
size_t Packets(const uint8_t* in, size_t limit, size_t available, Sink& sink) {
    size_t used = 0;
    while (used < limit && !sink.Full()) {
        const uint8_t header = in[used++];
        if (header < 128) {
            const size_t run = size_t{header} + 1;
            sink.Literal(in + used, kCut ? std::min(run, available - used) : run);
            used += run;  // at most limit + 128: no wrap
        } else if (header > 128) {
            if (kCut && used >= available) break;
            sink.Repeat(in[used++], size_t{257} - header);
        }
        // 128 is a packet that does nothing.
    }
    return used;
}

}  // namespace packbits

// Decodes the packets of one row. A packet may start at any of the first
// `limit` bytes of `in`, and reads no byte at or past `available` (>=
// `limit`): a literal that reaches that far gives the bytes before it, a
// repeat with no byte left ends the row. A literal packet may thus take
// bytes past `limit`, as readers of a row's byte count do where writers let
// the last packet run over it.
//
// `sink` receives the samples: Literal(const uint8_t* bytes, size_t count)
// and Repeat(uint8_t value, size_t count), and says by Full() that it wants
// no more, which ends the row before its next packet.
//
// Returns the bytes the packets took: up to the end of the last packet,
// which a cut literal places past `available`.
template <typename Sink>
size_t DecodePackBitsRow(const uint8_t* in, size_t limit, size_t available, Sink& sink) {
    return packbits::Packets<true>(in, limit, available, sink);
}

// The same where at least limit + kPackBitsMostReach bytes of `in` are
// readable, so that no packet is cut: the channel decode's rows held in
// the reader's buffer, which skip the test.
template <typename Sink>
size_t DecodePackBitsRowInReach(const uint8_t* in, size_t limit, Sink& sink) {
    return packbits::Packets<false>(in, limit, limit + kPackBitsMostReach, sink);
}

}  // namespace varnock
