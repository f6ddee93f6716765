// The WebSocket server's portable parts: the opening request, the client's
// frames, the server's frames, base64, the hand-over queue; and how the core
// drives the server: the switches, the delivery of each text, the lifecycle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pipeline/cleanup.h"
#include "platform/native.h"
#include "plugin/plugin.h"
#include "repeats/resent.h"
#include "serve/protocol.h"
#include "serve/queue.h"
#include "test_util.h"
#include "text/units.h"
#include "text/utf8.h"

namespace {

// Each header in headers must bring its own CR LF, since the one added at the end is the empty
// line that closes the request. With headers "Host: x\r\n" the text ends in "Host: x\r\n\r\n", and
// a case can break the request line alone through the second parameter.
std::string Request(const std::string &headers, const std::string &line = "GET /chat HTTP/1.1")
{
    return line + "\r\n" + headers + "\r\n";
}

// The order of these lines matters to the cases that cut the string. Host comes first, so that
// cutting up to the first line feed removes exactly that header, and the version comes last, so
// that dropping the last 4 characters ("13\r\n") leaves room for another number.
const std::string kUpgrade =
    "Host: 127.0.0.1:6677\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n";

TEST(ServeHandshake, RequestsAndTheirAnswers)
{
    struct Case {
        const char *what;
        std::string request;
        // 0 means that the end of the request has not come yet, 101 that it is accepted; the rest
        // are the HTTP errors to refuse it with.
        int32_t status;
    };
    // A well-formed request that asks for no upgrade, or for another version, gets 426, while a
    // missing, doubled or malformed part gets 400. The incomplete case stops after 60 bytes: 20 of
    // the request line, 22 of Host and the 18 of "Upgrade: websocket" without its CR LF.
    const Case cases[] = {
        {"the RFC's request", Request(kUpgrade), 101},
        {"header names and tokens in any case, in lists",
         Request("host: x\r\nUPGRADE: WebSocket\r\nconnection: keep-alive, upgrade\r\n"
                 "sec-websocket-key: AQIDBAUGBwgJCgsMDQ4PEA==\r\nSEC-WEBSOCKET-VERSION: 13\r\n"),
         101},
        {"any origin, a subprotocol asked for",
         Request(kUpgrade + "Origin: https://reader.example\r\nSec-WebSocket-Protocol: chat\r\n"),
         101},
        {"not complete yet", Request(kUpgrade).substr(0, 60), 0},
        {"a plain GET", Request("Host: x\r\n"), 426},
        {"no Connection: Upgrade",
         Request("Host: x\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n"),
         426},
        {"version 8", Request(kUpgrade.substr(0, kUpgrade.size() - 4) + "8\r\n"), 426},
        {"POST", Request(kUpgrade, "POST /chat HTTP/1.1"), 405},
        {"HTTP/1.0", Request(kUpgrade, "GET /chat HTTP/1.0"), 400},
        {"no target", Request(kUpgrade, "GET HTTP/1.1"), 400},
        {"no Host", Request(kUpgrade.substr(kUpgrade.find('\n') + 1)), 400},
        {"a short key",
         Request("Host: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: abc==\r\nSec-WebSocket-Version: 13\r\n"),
         400},
        {"two keys", Request(kUpgrade + "Sec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==\r\n"), 400},
        {"no version",
         Request("Host: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
         400},
        {"a folded line", Request(kUpgrade + " folded\r\n"), 400},
        {"a line without a colon", Request(kUpgrade + "nonsense\r\n"), 400},
        {"only the empty line", "\r\n\r\n", 400},
        {"a request that never ends", "GET / HTTP/1.1\r\n" + std::string(5000, 'x'), 431},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.request + "\x81\x85"; // a frame's start behind it
        // For the two requests without a closing empty line the frame bytes are held back, because
        // the parser would have to take them as more of the request. The one that never ends is 16
        // + 5000 = 5016 bytes long.
        int32_t n = c.status == 0 || c.status == 431 ? int32_t(c.request.size())
                                                     : int32_t(bytes.size());
        HandshakeResult result = HandshakeParse(bytes.data(), n);
        EXPECT_EQ(result.status, c.status);
        // The count is checked for refusals as well as for 101. A count that took in the two bytes
        // behind the empty line would lose the start of the client's first frame.
        if (c.status != 0 && c.status != 431)
            EXPECT_EQ(result.consumed, int32_t(c.request.size())) << "the frame stays unread";
    }
    // Both request strings are temporaries that die with this statement, so the key compared below
    // has to be held by the result itself and not point into the request.
    HandshakeResult rfc = HandshakeParse(Request(kUpgrade).data(),
                                         int32_t(Request(kUpgrade).size()));
    EXPECT_STREQ(rfc.key, "dGhlIHNhbXBsZSBub25jZQ==");
}

TEST(ServeHandshake, AnswersCarryTheAcceptValueAndNothingElse)
{
    char input[kAcceptInputLength];
    // The key's 24 characters and the protocol's fixed 36-character GUID make 60. The comparison
    // below takes the 60 bytes by count and so does not ask for a NUL behind them.
    ASSERT_EQ(HandshakeAcceptInput("dGhlIHNhbXBsZSBub25jZQ==", input), 60);
    EXPECT_EQ(std::string(input, 60),
              "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    // The digest of that input as the RFC's example gives it (its accept
    // value s3pPLMBiTxaQ9kYGzzhZRbK+xOo= decoded); the DLL hashes with
    // CryptoAPI, which the Wine tests check.
    const unsigned char digest[20] = {0xb3, 0x7a, 0x4f, 0x2c, 0xc0, 0x62, 0x4f, 0x16, 0x90, 0xf6,
                                      0x46, 0x06, 0xcf, 0x38, 0x59, 0x45, 0xb2, 0xbe, 0xc4, 0xea};
    char answer[256];
    // The 20 bytes of the digest become 28 base64 characters, the last of them "=", since 20
    // leaves a remainder of 2 when divided by 3.
    int32_t n = HandshakeAnswer(digest, answer, sizeof answer);
    EXPECT_EQ(std::string(answer, size_t(n)),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    // n is the exact length of the whole answer, so one byte less cannot hold it. The result is
    // then 0 and not the length of a truncated answer, which a client would wait on for its end.
    EXPECT_EQ(HandshakeAnswer(digest, answer, n - 1), 0) << "a buffer one byte short";

    for (int32_t status : {400, 403, 405, 426, 431, 503}) {
        SCOPED_TRACE(status);
        n = HandshakeErrorAnswer(status, answer, sizeof answer);
        std::string text(answer, size_t(n));
        // A search backwards from position 0 can match at the very start or nowhere, so this tests
        // the prefix and does not find a status line further in.
        EXPECT_EQ(text.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0), 0u) << text;
        EXPECT_NE(text.find("Connection: close\r\n"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    }
}

TEST(ServeHandshake, OriginsAdmittedByTheList)
{
    // The zeroed struct starts as an empty list, and count tells how many of its entries are in
    // use. The entries are in lower case, the form in which the list loader hands them over; the
    // request's own spelling varies in the cases.
    ServeOrigins listed = {};
    listed.count = 2;
    strcpy(listed.origin[0], "https://reader.example");
    strcpy(listed.origin[1], "null");
    struct Case {
        const char *what;
        std::string origin_headers;
        bool with_list; // admitted with the list
        bool without;   // admitted without one
    };
    const Case cases[] = {
        {"no Origin: a program, not a browser", "", true, true},
        {"a listed origin", "Origin: https://reader.example\r\n", true, true},
        {"in other case, with blanks around", "origin:   HTTPS://Reader.EXAMPLE \r\n", true, true},
        {"a page opened from a file", "Origin: null\r\n", true, true},
        {"another site", "Origin: https://evil.example\r\n", false, true},
        {"the listed one with a port", "Origin: https://reader.example:443\r\n", false, true},
        {"the listed one as a prefix", "Origin: https://reader.example.evil\r\n", false, true},
        {"a shorter one", "Origin: https://reader.exampl\r\n", false, true},
        {"an empty Origin", "Origin:\r\n", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string request = Request(kUpgrade + c.origin_headers);
        HandshakeResult result = HandshakeParse(request.data(), int32_t(request.size()));
        // The parser accepts the request whatever its origin, and admission is a second step on
        // its result. The step needs a completed parse, so a failure here ends the test.
        ASSERT_EQ(result.status, 101);
        // The match covers the whole origin: a port added, a longer host or a host one letter
        // short is another origin. Case and the blanks around the value do not count.
        EXPECT_EQ(OriginAdmitted(&result, request.data(), &listed), c.with_list);
        EXPECT_EQ(OriginAdmitted(&result, request.data(), nullptr), c.without);
        ServeOrigins none = {};
        EXPECT_TRUE(OriginAdmitted(&result, request.data(), &none)) << "an empty list admits all";
    }
    // A doubled Origin is refused while parsing, so the admission step never has to choose between
    // a listed and an unlisted one.
    std::string two = Request(kUpgrade + "Origin: https://reader.example\r\nOrigin: null\r\n");
    EXPECT_EQ(HandshakeParse(two.data(), int32_t(two.size())).status, 400) << "two Origins";
}

TEST(ServeBase64, TheRfc4648Vectors)
{
    // The lengths 0 to 6 go twice through the remainders of a division by 3, which decide the
    // padding: one byte over gives "==", two give "=", none gives no padding.
    const char *cases[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    for (auto &c : cases) {
        char out[16];
        int32_t n = Base64Encode(reinterpret_cast<const unsigned char *>(c[0]),
                                 int32_t(strlen(c[0])), out, sizeof out);
        EXPECT_EQ(std::string(out, size_t(n)), c[1]) << c[0];
    }
    // The 24 bits fall into the groups 62, 63, 62, 63, the two values whose characters are neither
    // letters nor digits. An encoder with the URL alphabet would give "-_-_" here.
    const unsigned char high[3] = {0xFB, 0xFF, 0xBF};
    char out[5];
    // Four characters and the NUL need exactly 5 bytes. The string comparison below relies on that
    // NUL, and with 4 bytes the encoder refuses and does not leave it out.
    ASSERT_EQ(Base64Encode(high, 3, out, 5), 4);
    EXPECT_STREQ(out, "+/+/");
    EXPECT_EQ(Base64Encode(high, 3, out, 4), 0) << "no room for the NUL";
}

// A client frame: masked unless told otherwise.
std::string ClientFrame(int opcode, const std::string &payload, bool fin = true, bool masked = true)
{
    // The first byte holds the final-fragment bit above the opcode: a final text is 0x81, a first
    // fragment of a text 0x01, and a continuation has opcode 0.
    std::string frame(1, char((fin ? 0x80 : 0) | opcode));
    char bit = masked ? char(0x80) : 0;
    size_t n = payload.size();
    // The length takes the shortest of three forms. 125 stands in the second byte itself; 300
    // becomes 126 with the bytes 01 2C; 65536 becomes 127 with eight bytes.
    if (n < 126) {
        frame += char(bit | char(n));
    } else if (n < 65536) {
        frame += char(bit | 126);
        frame += char(n >> 8);
        frame += char(n & 0xFF);
    } else {
        frame += char(bit | 127);
        // The highest byte goes first, so 65536 is written as 00 00 00 00 00 01 00 00.
        for (int k = 7; k >= 0; k--)
            frame += char((uint64_t(n) >> (8 * k)) & 0xFF);
    }
    const char mask[4] = {0x37, char(0xFA), 0x21, 0x3D};
    if (masked)
        frame.append(mask, 4);
    // The mask starts again at its first byte with each frame's payload, so a reader that gets the
    // payload in pieces has to remember its position modulo 4.
    for (size_t i = 0; i < n; i++)
        frame += masked ? char(payload[i] ^ mask[i % 4]) : payload[i];
    return frame;
}

// Close codes travel with the high byte first: 1000 is 03 E8.
std::string Code(uint16_t code) { return std::string{char(code >> 8), char(code & 0xFF)}; }

// The events of a stream fed in pieces of `step` bytes, as a server reads
// it: what a call leaves unconsumed comes again in front of the next piece.
std::vector<std::string> Events(const std::string &stream, size_t step)
{
    std::vector<std::string> events;
    FrameReader reader;
    FrameReaderReset(&reader);
    std::string pending;
    size_t at = 0;
    // The loop goes on after the stream has been handed over whole, because a call gives at most
    // one event and several frames may still wait in pending.
    while (at < stream.size() || !pending.empty()) {
        size_t take = std::min(step, stream.size() - at);
        pending += stream.substr(at, take);
        at += take;
        // The same reader serves the whole stream, since fragments, their total length and a
        // half-read character must carry over from call to call.
        FrameEvent event = FrameReaderFeed(&reader,
                                           reinterpret_cast<const unsigned char *>(pending.data()),
                                           int32_t(pending.size()));
        // The consumed bytes leave pending before the payload is read below, so an event's payload
        // has to lie outside the buffer that was passed in.
        pending.erase(0, size_t(event.consumed));
        if (event.kind == kFramePing)
            events.push_back("ping " + std::string(reinterpret_cast<char *>(event.payload),
                                                   size_t(event.payload_length)));
        else if (event.kind == kFrameClose)
            events.push_back("close " + std::to_string(event.code));
        else if (event.kind == kFrameError) {
            // An error ends the stream: whatever follows a broken frame has no reliable boundary
            // and is not fed again.
            events.push_back("error " + std::to_string(event.code));
            return events;
        } else if (take == 0)
            break; // nothing more will come
    }
    return events;
}

// The expected events depend on the bytes alone and not on how the reads cut them. "close 0"
// stands for a close frame without a code, and the errors carry the close code: 1002 for the
// protocol, 1007 for bad UTF-8, 1009 for too much data.
TEST(ServeFrames, ClientStreamsAndTheirEvents)
{
    struct Case {
        const char *what;
        std::string stream;
        std::vector<std::string> events;
    };
    const std::string big(70000, 'b');
    // The size limit is inclusive: 65536 bytes pass and 65537 fail. It holds for a message and not
    // just for a frame, so fragments of 40000 and 30000 bytes fail together although either would
    // pass. A ping between fragments must disturb neither that sum nor a character split across
    // them.
    const Case cases[] = {
        {"a ping, a pong unasked, a close with a reason",
         ClientFrame(9, "are you there") + ClientFrame(10, "x") +
             ClientFrame(8, Code(1000) + "bye"),
         {"ping are you there", "close 1000"}},
        {"texts and binaries are read and dropped",
         ClientFrame(1, "hello") + ClientFrame(2, std::string(300, '\0')) +
             ClientFrame(2, std::string(65536, 'z')) + ClientFrame(9, ""),
         {"ping "}},
        {"a fragmented text with a ping between its fragments",
         ClientFrame(1, "frag", false) + ClientFrame(9, "mid") + ClientFrame(0, "ment", false) +
             ClientFrame(0, "ed") + ClientFrame(8, ""),
         {"ping mid", "close 0"}},
        {"an unmasked frame", ClientFrame(1, "hi", true, false), {"error 1002"}},
        {"a frame over 64 KiB", ClientFrame(2, std::string(65537, 'x')), {"error 1009"}},
        {"a 64-bit length", ClientFrame(2, big), {"error 1009"}},
        {"fragments over 64 KiB together",
         ClientFrame(1, std::string(40000, 'a'), false) + ClientFrame(0, std::string(30000, 'a')),
         {"error 1009"}},
        {"a continuation with nothing to continue", ClientFrame(0, "x"), {"error 1002"}},
        {"a new message inside a fragmented one",
         ClientFrame(1, "a", false) + ClientFrame(1, "b"),
         {"error 1002"}},
        {"reserved bits",
         std::string(1, char(0xC1)) + ClientFrame(1, "x").substr(1),
         {"error 1002"}},
        {"an unknown opcode", ClientFrame(3, "x"), {"error 1002"}},
        {"a fragmented ping", ClientFrame(9, "x", false), {"error 1002"}},
        {"a ping over 125 bytes", ClientFrame(9, std::string(126, 'p')), {"error 1002"}},
        {"a close of one byte", ClientFrame(8, "x"), {"error 1002"}},
        {"a close with a code that may not be sent", ClientFrame(8, Code(1005)), {"error 1002"}},
        {"a close with an application's code", ClientFrame(8, Code(4001)), {"close 4001"}},
        {"texts of UTF-8, a character split between fragments, a ping between them",
         ClientFrame(1, "\xE3\x81", false) + ClientFrame(9, "p") +
             ClientFrame(0, "\x82 \xF0\x9F\x98", false) + ClientFrame(0, "\x80") +
             ClientFrame(1, "") + ClientFrame(8, Code(1000) + "\xE3\x81\x82"),
         {"ping p", "close 1000"}},
        {"a binary is not UTF-8 and need not be",
         ClientFrame(2, "\xFF\xC0") + ClientFrame(9, ""),
         {"ping "}},
        {"a lone continuation byte", ClientFrame(1, "ab\x80") + ClientFrame(9, ""), {"error 1007"}},
        {"an overlong form", ClientFrame(1, "\xC0\xAF"), {"error 1007"}},
        {"a surrogate", ClientFrame(1, "\xED\xA0\x80"), {"error 1007"}},
        {"past U+10FFFF", ClientFrame(1, "\xF4\x90\x80\x80"), {"error 1007"}},
        {"a text that ends inside a character", ClientFrame(1, "x\xE3\x81"), {"error 1007"}},
        {"fragments that end inside a character",
         ClientFrame(1, "x", false) + ClientFrame(0, "\xF0\x9F", false) + ClientFrame(0, ""),
         {"error 1007"}},
        {"a bad byte in a later fragment",
         ClientFrame(1, "ok", false) + ClientFrame(0, "\xFF"),
         {"error 1007"}},
        {"a close reason that is not UTF-8",
         ClientFrame(8, Code(1000) + "bye\xFF"),
         {"error 1007"}},
    };
    for (const Case &c : cases) {
        // The whole stream at once tests several frames in one buffer; single bytes stop inside
        // every header, length and mask; 7 falls out of step with the four-byte mask.
        for (size_t step : {c.stream.size(), size_t(1), size_t(7)}) {
            SCOPED_TRACE(std::string(c.what) + ", read " + std::to_string(step) + " at a time");
            EXPECT_EQ(Events(c.stream, step), c.events);
        }
    }
    // The length field's top bit set: a protocol error, before any payload.
    std::string huge = std::string("\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x00", 10) + "mask";
    EXPECT_EQ(Events(huge, huge.size()), std::vector<std::string>{"error 1002"});
}

// The text room's decoder's output for bytes, as code points: U+FFFD for
// each bad sequence (a maximal subpart, or one more at an end inside a
// character).
std::vector<int32_t> Decode(const std::string &bytes)
{
    // A byte never yields more than one unit: four bytes make a pair, and a bad byte makes at most
    // one U+FFFD. The buffer therefore cannot fill up, and the 1 added gives empty input a valid
    // buffer too.
    std::vector<char16_t> units(bytes.size() * 2 + 1);
    int32_t n = Utf8DecodeUnits(reinterpret_cast<const unsigned char *>(bytes.data()),
                                int32_t(bytes.size()), units.data(), int32_t(units.size()),
                                nullptr);
    std::vector<int32_t> out;
    // A surrogate pair advances the index by 2 and comes out as one value, so F0 90 80 80 is
    // compared as 0x10000 and not as two halves.
    for (int32_t i = 0; i < n;) {
        int32_t width = 1;
        out.push_back(int32_t(CodePointAt(units.data(), i, n, &width)));
        i += width;
    }
    return out;
}

TEST(TextUtf8, TheWhatwgDecoderAndWhatIsValid)
{
    const int32_t R = 0xFFFD;
    struct Case {
        std::string bytes;
        std::vector<int32_t> decoded;
    };
    // The good sequences sit on the edges of each length and on both sides of the surrogates. In
    // the bad ones the count of U+FFFD matters: after E0 the byte 80 is out of range, so E0 and
    // the two 80 count one each, while the valid start F0 9F 98 counts once as a whole. One
    // literal is split before "a" because the letter would otherwise be read as part of the hex
    // escape.
    const Case cases[] = {
        {"", {}},
        {"a\x7F", {'a', 0x7F}},
        {"\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
        {"\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}},
        {"\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
        {"\x80", {R}},
        {"\xC0\x80\xC1\xBF", {R, R, R, R}}, // overlong leads: each byte
        {"\xE0\x80\x80", {R, R, R}},        // overlong: E0 wants A0..BF
        {"\xED\xA0\x80", {R, R, R}},        // a surrogate
        {"\xF4\x90\x80\x80", {R, R, R, R}}, // past U+10FFFF
        {"\xF5\x80", {R, R}},
        {"\xE3\x81", {R}}, // one maximal subpart at the end
        {"\xE3\x81"
         "a",
         {R, 'a'}},                                // the byte that broke it read again
        {"\xF0\x9F\x98\xE3\x81\x82", {R, 0x3042}}, // a subpart, then a character
        {"\xE3\xE3\x81\x82", {R, 0x3042}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(Decode(c.bytes), c.decoded);
        // The validator must agree with the decoder: bytes are valid exactly when decoding put in
        // no U+FFFD. That works as long as no case contains a genuine U+FFFD (EF BF BD), which is
        // valid but would count as bad here.
        bool valid = true;
        for (int32_t code_point : c.decoded)
            valid = valid && code_point != R;
        EXPECT_EQ(Utf8Valid(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                            int32_t(c.bytes.size())),
                  valid);
    }
}

// Writes a frame, checks its header and returns the payload alone. The optional header receives
// the header's length, so that a caller can see which length form was chosen.
std::string Utf8Payload(const std::u16string &units, int32_t *header = nullptr)
{
    unsigned char frame[kTextFrameCapacity];
    int32_t n = TextFrameWrite(units.data(), int32_t(units.size()), frame, kTextFrameCapacity);
    // The checks here are EXPECT and not ASSERT because gtest's fatal checks return without a
    // value and so do not compile in a function that returns a string.
    EXPECT_GT(n, 0);
    EXPECT_EQ(frame[0], 0x81) << "a final text frame";
    EXPECT_EQ(frame[1] & 0x80, 0) << "a server frame is never masked";
    // 126 in the low seven bits announces two more length bytes, which makes a header of 4. The
    // 64-bit form needs no branch, because the longest text tried here has 9597 bytes.
    int32_t h = (frame[1] & 0x7F) == 126 ? 4 : 2;
    if (header != nullptr)
        *header = h;
    uint64_t length = ServerFrameLength(frame, n);
    EXPECT_EQ(length, uint64_t(n)) << "the length field covers the frame";
    return std::string(reinterpret_cast<char *>(frame) + h, size_t(n - h));
}

TEST(ServeFrames, TextFramesInUtf8)
{
    struct Case {
        const char *what;
        std::u16string units;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII and CR LF", u"ab\r\ncd", "ab\r\ncd"},
        {"two and three bytes", u"\u00E9\u3042\uFF01", "\xC3\xA9\xE3\x81\x82\xEF\xBC\x81"},
        {"a pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"a high half alone, at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
        {"a low half alone", u"\xDE00z", "\xEF\xBF\xBDz"},
        {"two high halves and a low one", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8Payload(c.units), c.utf8);
    }
    int32_t header = 0;
    EXPECT_EQ(Utf8Payload(std::u16string(125, u'x'), &header).size(), 125u);
    EXPECT_EQ(header, 2) << "125 bytes: the short length";
    EXPECT_EQ(Utf8Payload(std::u16string(126, u'x'), &header).size(), 126u);
    EXPECT_EQ(header, 4) << "126 bytes: the 16-bit length";
    // 3199 characters of three bytes make 9597 bytes, with the 4-byte header 9601, and all of it
    // must fit into kTextFrameCapacity.
    std::u16string longest(3199, u'\u3042');
    EXPECT_EQ(Utf8Payload(longest).size(), 3199u * 3) << "the longest output fits";
    unsigned char small[8];
    EXPECT_EQ(TextFrameWrite(longest.data(), 3199, small, sizeof small), 0);

    unsigned char close[4];
    // 0x88 is a final close frame, 02 its payload length, and 03 EA the code 1002 with the high
    // byte first.
    ASSERT_EQ(CloseFrameWrite(1002, close, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(close), 4), "\x88\x02\x03\xEA");
    // Code 0 is never sent as a number: the frame is its two header bytes with an empty payload,
    // matching the "close 0" that the reader reports for such a frame.
    ASSERT_EQ(CloseFrameWrite(0, close, 4), 2) << "a close without a code";
}

TEST(ServeQueue, FramesComeOutWholeInOrderAndAFullQueueDrops)
{
    unsigned char out[kTextFrameCapacity];
    // The queue is shared by the whole process, so frames left by an earlier test must go before
    // the first pop can be expected to find nothing.
    ServeQueueDiscard();
    EXPECT_EQ(ServeQueuePop(out, sizeof out), 0) << "empty";
    // Many rounds through the ring, so that frames wrap around its end.
    for (int round = 0; round < 200; round++) {
        // The lengths grow from 1000 to 8363 bytes in steps of 37, so the frames meet the ring's
        // end at varying places, and the changing letter shows up bytes left from an earlier
        // round.
        std::string frame(size_t(1000 + round * 37), char('a' + round % 26));
        ASSERT_TRUE(ServeQueuePush(reinterpret_cast<const unsigned char *>(frame.data()),
                                   int32_t(frame.size())));
        ASSERT_EQ(ServeQueuePop(out, sizeof out), int32_t(frame.size())) << round;
        ASSERT_EQ(std::string(reinterpret_cast<char *>(out), frame.size()), frame) << round;
    }
    std::string frame(9000, 'f');
    int pushed = 0;
    // The counter runs on from whatever earlier pushes dropped, so the check below compares with
    // this value and not with 0.
    uint32_t dropped = ServeQueueDropped();
    // The push that ends this loop is the one that finds no room, and it accounts for the single
    // extra drop checked below.
    while (ServeQueuePush(reinterpret_cast<const unsigned char *>(frame.data()), 9000))
        pushed++;
    // Each frame takes 9000 bytes and 4 for its length. The division rounds down, which is exact
    // because the queue was empty at the start and a frame may wrap, so no space is lost at the
    // ring's end.
    EXPECT_EQ(pushed, kServeQueueCapacity / 9004) << "as many as fit, each with its length";
    EXPECT_EQ(ServeQueueDropped(), dropped + 1);
    // -1 tells a frame that did not fit from 0, an empty queue, so a reader knows that it can go
    // on popping.
    EXPECT_EQ(ServeQueuePop(out, 100), -1) << "a frame larger than the reader's buffer is dropped";
    EXPECT_EQ(ServeQueuePop(out, sizeof out), 9000);
    ServeQueueDiscard();
    EXPECT_EQ(ServeQueuePop(out, sizeof out), 0) << "discarded";
}

TEST(ServeQueue, OneWriterOneReaderAtOnce)
{
    ServeQueueDiscard();
    constexpr int kFrames = 20000;
    std::thread writer([] {
        for (int i = 0; i < kFrames;) {
            // Each frame begins with its own number and has a length that follows from it: frame
            // 3001 is "3001" and one dot. A lost, repeated, reordered or torn frame therefore
            // differs from what the reader expects next.
            std::string frame = std::to_string(i) + std::string(size_t(i % 3000), '.');
            // i moves on after a successful push alone, so a full queue delays a number but never
            // skips it, and the reader can demand every one of them.
            if (ServeQueuePush(reinterpret_cast<const unsigned char *>(frame.data()),
                               int32_t(frame.size())))
                i++;
            else
                std::this_thread::yield(); // full: the test's writer tries again
        }
    });
    unsigned char out[kTextFrameCapacity];
    int next = 0;
    // idle counts all turns, successful ones too. The bound is far above the 20000 frames and ends
    // the loop if a frame never arrives, where the count check below then fails.
    for (int idle = 0; next < kFrames && idle < 10000000; idle++) {
        int32_t n = ServeQueuePop(out, sizeof out);
        if (n <= 0) {
            std::this_thread::yield();
            continue;
        }
        std::string expected = std::to_string(next) + std::string(size_t(next % 3000), '.');
        ASSERT_EQ(std::string(reinterpret_cast<char *>(out), size_t(n)), expected);
        next++;
    }
    writer.join();
    EXPECT_EQ(next, kFrames);
}

TEST(ServeSwitches, WebSocketPortAndNoClipboard)
{
    struct Case {
        std::u16string line;
        uint32_t switches;
        // 0 when no websocket line was accepted; such a line without a number gives 6677.
        uint32_t port;
    };
    const Case cases[] = {
        {u";nubrik: websocket", kSwitchWebSocket, 6677},
        {u";NUBRIK:\u3000WebSocket\t", kSwitchWebSocket, 6677},
        {u";nubrik: websocket 1024", kSwitchWebSocket, 1024},
        {u";nubrik: websocket \t 65535 ", kSwitchWebSocket, 65535},
        {u";nubrik: websocket\u300008080", kSwitchWebSocket, 8080},
        {u";nubrik: websocket 1023", 0, 0},
        {u";nubrik: websocket 65536", 0, 0},
        {u";nubrik: websocket 0", 0, 0},
        {u";nubrik: websocket 000080", 0, 0},
        {u";nubrik: websocket -6677", 0, 0},
        {u";nubrik: websocket 66 77", 0, 0},
        {u";nubrik: websocket 6677x", 0, 0},
        {u";nubrik: websocket6677", 0, 0},
        {u";nubrik: websockets", 0, 0},
        {u";nubrik: no-clipboard", kSwitchNoClipboard, 0},
        {u";nubrik: no clipboard", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.line));
        // The switch stands on the second line, behind a byte order mark and a comment, so it has
        // to be found elsewhere than at the start of the file. Each load replaces what the
        // previous case left.
        LoadStripListFromBytes(LittleEndian(u"\uFEFF; the header line\r\n" + c.line + u"\r\n"));
        EXPECT_EQ(StripListSwitches(), c.switches);
        EXPECT_EQ(StripListWebSocketPort(), c.port);
        EXPECT_EQ(StripListHeadForTest(), nullptr) << "a switch line is no entry";
    }
    // The middle line is refused for its port 80 and leaves the 7000 before it in force, until the
    // third line replaces that with 7001.
    LoadStripListFromBytes(LittleEndian(
        u";nubrik: websocket 7000\r\n;nubrik: websocket 80\r\n;nubrik: websocket 7001\r\n"));
    EXPECT_EQ(StripListWebSocketPort(), 7001u) << "the last websocket line counts";
    StripListClear();
    EXPECT_EQ(StripListWebSocketPort(), 0u) << "a clear turns it off";
    EXPECT_EQ(StripListSwitches(), 0u);
}

// Delivery goes through state shared by the whole process: the list, the clipboard, the server and
// the memory of repeated texts. It is reset before and after each test, and by the test itself
// between its cases.
class ServeDelivery : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        StripListClear();
        NativeClipboardReset();
        NativeServeReset();
        ResentReset();
    }
};

TEST_F(ServeDelivery, EachTextGoesToTheClientsAndTheClipboardAsTheSwitchesSay)
{
    struct Case {
        const char *what;
        std::u16string switches;
        bool port_in_use;
        std::vector<std::u16string> settled;
        std::vector<std::u16string> clipboard;
        std::vector<std::u16string> clients;
    };
    const std::u16string ws = u";nubrik: websocket 7000\r\n";
    const std::u16string nc = u";nubrik: no-clipboard\r\n";
    const std::u16string rt = u";nubrik: repeated-texts\r\n";
    const std::u16string page = u"\u300Cthe first line of a page\u300D";
    const Case cases[] = {
        {"no switch: the clipboard alone", u"", false, {u"a\u300Cb\u300D"}, {u"a\r\nb\r\n"}, {}},
        {"websocket: both get the same text",
         ws,
         false,
         {u"a\u300Cb\u300D", u"\r\nc"},
         {u"a\r\nb\r\n", u"c"},
         {u"a\r\nb\r\n", u"c"}},
        {"only line breaks: neither", ws, false, {u"\u300C\u300D\r\n"}, {}, {}},
        {"no-clipboard: the clients alone", ws + nc, false, {u"a", u"b"}, {}, {u"a", u"b"}},
        {"no-clipboard without websocket: the clipboard", nc, false, {u"a"}, {u"a"}, {}},
        {"the port in use: the clipboard as if websocket were off",
         ws + nc,
         true,
         {u"a"},
         {u"a"},
         {}},
        {"repeated-texts: the clients get the clipboard's part",
         ws + rt,
         false,
         {page, page, page + u"\u300Cand a second\u300D"},
         {u"the first line of a page\r\n", u"and a second\r\n"},
         {u"the first line of a page\r\n", u"and a second\r\n"}},
        {"repeated-texts with no-clipboard: as if nobody else wrote the clipboard",
         ws + nc + rt,
         false,
         {u"same text here", u"same text here", u"other"},
         {},
         {u"same text here", u"other"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        // The failure must be set before the server is configured, since that is where the port is
        // bound.
        NativeServeFailBind(c.port_in_use);
        // The server is configured directly here and not through a load, so the port has to match
        // the 7000 of the websocket line.
        PlatformServeConfigure(c.switches.find(u"websocket") != std::u16string::npos ? 7000 : 0,
                               nullptr);
        LoadStripListFromBytes(LittleEndian(c.switches));
        for (const std::u16string &text : c.settled) {
            // Cleanup takes a writable pointer, while the table's texts are const, so it gets a
            // copy of its own.
            std::u16string copy = text;
            Cleanup(&copy[0]);
            // This holds when the clients are the sole receivers. A foreign clipboard write then
            // falls between the two equal texts, and the second must still be recognised as a
            // repeat; where the clipboard is in use, no such write is simulated.
            if (c.switches.find(u"no-clipboard") != std::u16string::npos && !c.port_in_use &&
                c.switches.find(u"websocket") != std::u16string::npos)
                NativeClipboardOtherProgramWrites(); // the user's own copies do not matter
        }
        std::vector<std::u16string> clipboard;
        for (size_t i = 0; i < NativeClipboardCount(); i++)
            clipboard.push_back(NativeClipboardAt(i));
        EXPECT_EQ(clipboard, c.clipboard);
        EXPECT_EQ(NativeServeTexts(), c.clients);
    }
}

// The instance count is shared by the whole process. A test that leaves one running would keep the
// next test's Init from being a first one, so the end of each test insists on 0.
class ServeLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        NativeClipboardReset();
        NativeServeReset();
    }
    void TearDown() override
    {
        ASSERT_EQ(g_instance_count.load(), 0) << "a test left an instance running";
        NativeServeReset();
    }
    // As a member it is set up before SetUp and removed after TearDown, and gtest builds a new
    // fixture for each test, so no test finds another's list file.
    TempCurrentDirectory directory_;
};

// Polls every 5 ms for what another thread does. The time is the sum of the sleeps, and the last
// check after the loop still counts a condition that came true during the final sleep.
template <typename Condition> bool WaitFor(Condition condition, int timeout_ms = 10000)
{
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (condition())
            return true;
        SleepMs(5);
    }
    return condition();
}

TEST_F(ServeLifecycle, TheServerFollowsTheLoadsWhileThePluginRuns)
{
    // The file has to exist before the first Init, because that call loads it and opens the server
    // from it.
    ASSERT_TRUE(WriteStripListFile(LittleEndian(u";nubrik: websocket\r\n")));
    TransRecord first = {};
    PluginInit(&first);
    EXPECT_EQ(NativeServeConfigures(), std::vector<uint32_t>{6677})
        << "the first Init's load opens the server, before any text";

    TransRecord second = {};
    PluginInit(&second);
    PluginDestroy(&second); // clears the list; the worker loads it again
    // The reload runs on the worker thread, so its result has to be waited for. The loads called
    // directly further down are finished when they return and are checked at once.
    ASSERT_TRUE(WaitFor([] { return NativeServeConfigures().size() == 2; }));
    EXPECT_EQ(NativeServeConfigures().back(), 6677u) << "the same port: kept";
    EXPECT_EQ(NativeServeStops(), 0) << "a Destroy that is not the last keeps the server";

    ASSERT_TRUE(WriteStripListFile(LittleEndian(u";nubrik: websocket 7100\r\n")));
    StripListLoad(); // the dialog's Load
    EXPECT_EQ(NativeServeConfigures().back(), 7100u);
    // A list without a websocket line is still passed on, as port 0, which is how a running server
    // learns that it is to close.
    ASSERT_TRUE(WriteStripListFile(LittleEndian(u"no switch\r\n")));
    StripListLoad();
    EXPECT_EQ(NativeServeConfigures().back(), 0u) << "websocket off";

    // The server is opened again first, so that the last Destroy has one to stop.
    ASSERT_TRUE(WriteStripListFile(LittleEndian(u";nubrik: websocket\r\n")));
    StripListLoad();
    PluginDestroy(&first);
    EXPECT_EQ(NativeServeStops(), 1) << "the last Destroy closes the server";
    EXPECT_FALSE(NativeServeRunning());
    // The count is compared before and after, because the last port alone would not show a further
    // call with the same 6677.
    size_t configures = NativeServeConfigures().size();
    StripListLoad(); // a Load in a dialog opened with no instance
    EXPECT_EQ(NativeServeConfigures().size(), configures) << "no server without an instance";
    StripListClear();

    // The list file still holds the websocket line and the record is used a second time, so this
    // shows that the last Destroy left nothing behind that blocks a new start.
    PluginInit(&first);
    EXPECT_EQ(NativeServeConfigures().back(), 6677u) << "the next first Init opens it again";
    EXPECT_TRUE(NativeServeRunning());
    PluginDestroy(&first);
}

TEST_F(ServeLifecycle, WebSocketOriginLinesGoToTheServerWithThePort)
{
    // Makes the loads drive the server without a plugin instance. It is switched off again at the
    // end, or the loads of later tests would configure the server as well.
    StripListServeFollow(true);
    struct Case {
        std::u16string lines;
        std::vector<std::string> origins;
    };
    const std::u16string many = [] {
        std::u16string lines;
        for (int i = 0; i < 20; i++)
            lines += u";nubrik: websocket-origin https://r" +
                     std::u16string(1, char16_t(u'a' + i)) + u".example\r\n";
        return lines;
    }();
    std::vector<std::string> first16;
    for (int i = 0; i < 16; i++)
        first16.push_back(std::string("https://r") + char('a' + i) + ".example");
    const Case cases[] = {
        {u";nubrik: websocket-origin https://reader.example\r\n", {"https://reader.example"}},
        {u";NUBRIK:\tWebSocket-Origin \u3000HTTPS://Reader.Example:8443 \r\n"
         u";nubrik: websocket-origin null\r\n"
         u";nubrik: websocket-origin chrome-extension://abcdef\r\n",
         {"https://reader.example:8443", "null", "chrome-extension://abcdef"}},
        {u";nubrik: websocket-origin https://reader.example/\r\n"
         u";nubrik: websocket-origin https://reader.example/page\r\n"
         u";nubrik: websocket-origin reader.example\r\n"
         u";nubrik: websocket-origin https://\r\n"
         u";nubrik: websocket-origin ://x\r\n"
         u";nubrik: websocket-origin https://a b\r\n"
         u";nubrik: websocket-origin https://r\u00E9sum\u00E9.example\r\n"
         u";nubrik: websocket-origin\r\n"
         u";nubrik: websocket-originhttps://x.example\r\n"
         u"; websocket-origin https://x.example\r\n",
         {}},
        {u";nubrik: websocket-origin https://" + std::u16string(119, u'x') + u"\r\n",
         {"https://" + std::string(119, 'x')}},
        {u";nubrik: websocket-origin https://" + std::u16string(120, u'x') + u"\r\n", {}},
        {many, first16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.lines.substr(0, 120)));
        // The websocket line goes in front so that the port stays at 6677 in every case: a refused
        // origin line must not switch the server off.
        ASSERT_TRUE(WriteStripListFile(LittleEndian(u";nubrik: websocket\r\n" + c.lines)));
        StripListLoad();
        EXPECT_EQ(NativeServeConfigures().back(), 6677u);
        EXPECT_EQ(NativeServeOrigins(), c.origins);
        EXPECT_EQ(StripListHeadForTest(), nullptr) << "an origin line is no entry";
    }
    StripListClear();
    // The case before left 16 origins, so a load that merely added to the list would show them
    // here.
    ASSERT_TRUE(WriteStripListFile(LittleEndian(u";nubrik: websocket\r\n")));
    StripListLoad();
    EXPECT_EQ(NativeServeOrigins(), std::vector<std::string>{})
        << "each load reads the list afresh";
    StripListServeFollow(false);
}

} // namespace
