// The WebSocket server's parsers on any bytes a client may send: the
// opening request and the frames behind it, read in pieces of any size as
// the server reads them. Nothing may read outside the input; the request's
// result must be one of the answers, with a key of 24 base64 characters for
// an upgrade, an Origin within the request and a verdict on it; the frame
// reader must consume within what it was given, make progress or ask for
// more, stop for good at an error (1007 for a text or close reason that is
// not UTF-8 among them), and give the same events however the bytes are
// split. The UTF-8 decoder's steps on the stream give code points that
// encode back to exactly the stream when nothing was an error, and
// Utf8Valid says whether nothing was.
//
// Input: byte 0 picks the piece size, the rest is the client's stream.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "serve/protocol.h"
#include "text/utf8.h"

namespace {

// The events of the frames in bytes, read `step` bytes at a time, with what
// a call leaves kept in front of the next piece, as the server keeps it.
std::vector<std::string> Events(const uint8_t *bytes, size_t n, size_t step)
{
    std::vector<std::string> events;
    FrameReader reader;
    FrameReaderReset(&reader);
    std::vector<unsigned char> pending;
    size_t at = 0;
    for (;;) {
        size_t take = n - at < step ? n - at : step;
        pending.insert(pending.end(), bytes + at, bytes + at + take);
        at += take;
        FrameEvent event = FrameReaderFeed(&reader, pending.data(), int32_t(pending.size()));
        FUZZ_CHECK(event.consumed >= 0 && size_t(event.consumed) <= pending.size(),
                   "consumed %d of %d", int(event.consumed), int(pending.size()));
        pending.erase(pending.begin(), pending.begin() + event.consumed);
        if (event.kind == kFramePing) {
            FUZZ_CHECK(event.payload_length >= 0 && event.payload_length <= kControlPayloadLimit,
                       "a ping of %d bytes", int(event.payload_length));
            events.push_back("ping " + std::string(reinterpret_cast<char *>(event.payload),
                                                   size_t(event.payload_length)));
        } else if (event.kind == kFrameClose) {
            events.push_back("close " + std::to_string(event.code));
        } else if (event.kind == kFrameError) {
            FUZZ_CHECK(event.code == kCloseProtocolError || event.code == kCloseTooBig ||
                           event.code == kCloseInvalidData,
                       "an error with code %d", int(event.code));
            events.push_back("error " + std::to_string(event.code));
            return events;
        } else {
            FUZZ_CHECK(event.kind == kFrameNeedMore, "event kind %d", int(event.kind));
            // Asking for more with a whole control frame's worth unread
            // would never end.
            FUZZ_CHECK(pending.size() <= 14 + kControlPayloadLimit, "%d bytes left unread",
                       int(pending.size()));
            if (at == n)
                return events;
        }
    }
}

// Decodes bytes step by step; checks the code points against the bytes.
void CheckUtf8(const uint8_t *bytes, size_t n)
{
    Utf8DecodeState state = {};
    std::string encoded;
    bool errors = false;
    for (size_t i = 0; i < n; i++) {
        uint32_t c = 0;
        Utf8DecodeStep step = Utf8DecodeFeed(&state, bytes[i], &c);
        if (step == kUtf8DecodeBadBefore) {
            FUZZ_CHECK(state.needed == 0, "an error leaves the decoder between characters");
            errors = true;
            i--;
            continue;
        }
        errors = errors || step == kUtf8DecodeBad;
        if (step != kUtf8DecodeDone)
            continue;
        FUZZ_CHECK(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF), "code point %x", unsigned(c));
        if (c < 0x80) {
            encoded += char(c);
        } else if (c < 0x800) {
            encoded += char(0xC0 | c >> 6);
            encoded += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            encoded += char(0xE0 | c >> 12);
            encoded += char(0x80 | ((c >> 6) & 0x3F));
            encoded += char(0x80 | (c & 0x3F));
        } else {
            encoded += char(0xF0 | c >> 18);
            encoded += char(0x80 | ((c >> 12) & 0x3F));
            encoded += char(0x80 | ((c >> 6) & 0x3F));
            encoded += char(0x80 | (c & 0x3F));
        }
    }
    errors = errors || state.needed != 0;
    if (!errors)
        FUZZ_CHECK(encoded == std::string(reinterpret_cast<const char *>(bytes), n),
                   "valid input does not encode back to itself");
    FUZZ_CHECK(Utf8Valid(bytes, int32_t(n)) == !errors, "Utf8Valid disagrees with the decoder");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t step = size_t(data[0] % 16) + 1;
    const uint8_t *stream = data + 1;
    size_t n = size - 1;

    // The request on exactly its bytes (a copy, so that a read past them is
    // caught), grown piece by piece as the server reads.
    std::vector<char> copy(stream, stream + n);
    HandshakeResult result = {};
    size_t have = 0;
    ServeOrigins listed = {};
    listed.count = 2;
    strcpy(listed.origin[0], "null");
    strcpy(listed.origin[1], "https://reader.example");
    while (have < n) {
        have = have + step < n ? have + step : n;
        std::vector<char> piece(copy.begin(), copy.begin() + long(have));
        result = HandshakeParse(piece.data(), int32_t(piece.size()));
        if (result.status == 101) {
            FUZZ_CHECK(result.origin_from == -1 ||
                           (result.origin_from >= 0 && result.origin_from <= result.origin_to &&
                            result.origin_to <= result.consumed),
                       "an Origin at %d..%d of %d", int(result.origin_from), int(result.origin_to),
                       int(result.consumed));
            bool admitted = OriginAdmitted(&result, piece.data(), &listed);
            FUZZ_CHECK(admitted || result.origin_from >= 0, "no Origin, yet not admitted");
            FUZZ_CHECK(OriginAdmitted(&result, piece.data(), nullptr), "no list, yet not admitted");
        }
        if (result.status != 0)
            break;
    }
    CheckUtf8(stream, n);
    const int32_t answers[] = {0, 101, 400, 405, 426, 431};
    bool known = false;
    for (int32_t a : answers)
        known = known || result.status == a;
    FUZZ_CHECK(known, "status %d", int(result.status));
    FUZZ_CHECK(result.consumed >= 0 && size_t(result.consumed) <= have, "consumed %d of %d",
               int(result.consumed), int(have));
    if (result.status == 101) {
        FUZZ_CHECK(strlen(result.key) == kWebSocketKeyLength, "a key of %d characters",
                   int(strlen(result.key)));
        char answer[256];
        unsigned char digest[20] = {};
        FUZZ_CHECK(HandshakeAnswer(digest, answer, sizeof answer) > 0, "no answer fits");
    }
    if (result.status != 0) {
        char answer[256];
        FUZZ_CHECK(HandshakeErrorAnswer(result.status == 101 ? 400 : result.status, answer,
                                        sizeof answer) > 0,
                   "no error answer fits");
    }

    // The frames behind the request (or the whole stream, as if the
    // request had been answered): the same events for every split.
    size_t from = result.status == 101 ? size_t(result.consumed) : 0;
    std::vector<unsigned char> frames(stream + from, stream + n);
    std::vector<std::string> whole = Events(frames.data(), frames.size(), frames.size() + 1);
    std::vector<std::string> pieces = Events(frames.data(), frames.size(), step);
    FUZZ_CHECK(whole == pieces, "%d events read whole, %d in pieces of %d", int(whole.size()),
               int(pieces.size()), int(step));
    return 0;
}
