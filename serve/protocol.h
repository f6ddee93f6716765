// The WebSocket server's protocol over bytes: the opening handshake, the
// frames a client sends, the text frames sent to it, and base64. Portable:
// no sockets here; serve/server_win32.cpp feeds it what it reads.
#ifndef NUBRIK_SERVE_PROTOCOL_H
#define NUBRIK_SERVE_PROTOCOL_H

#include <cstdint>

#include "platform/platform.h"
#include "text/utf8.h"

// The longest opening request read; a longer one gets 431.
enum { kHandshakeCapacity = 4096 };

// The key's characters: base64 of 16 bytes.
enum { kWebSocketKeyLength = 24 };

// What HandshakeParse found in the bytes read so far.
//   status 0: the request is not complete yet (read on);
//   101: a WebSocket upgrade, key holds the client's key;
//   400 (malformed, or two Origin headers), 405 (not GET), 426 (no
//   upgrade, or a version other than 13), 431 (the request does not fit
//   kHandshakeCapacity): answer with HandshakeErrorAnswer and close.
// consumed is the request's length through its empty line (the bytes after
// it are the client's first frames). The Origin header's value, when one
// came, is [origin_from, origin_to) of the bytes (origin_from -1: none).
struct HandshakeResult {
    int32_t status;
    int32_t consumed;
    char key[kWebSocketKeyLength + 1];
    int32_t origin_from, origin_to;
};
HandshakeResult HandshakeParse(const char *bytes, int32_t n);

// The bytes the accept value is the SHA-1 of: the key and the protocol's
// fixed suffix, 60 bytes (no NUL). Returns their count.
enum { kAcceptInputLength = 60 };
int32_t HandshakeAcceptInput(const char *key, char *out);

// The 101 answer for the SHA-1 digest of the accept input: no subprotocol,
// no extension. Returns its length, 0 when capacity is too small.
int32_t HandshakeAnswer(const unsigned char digest[20], char *out, int32_t capacity);

// Whether the request (bytes, as parsed into request) may be upgraded for
// its Origin: always without a list (null or empty) and without an Origin
// header; else only when its value is one of the listed origins, ASCII
// letters compared without case. One not admitted gets 403.
bool OriginAdmitted(const HandshakeResult *request, const char *bytes, const ServeOrigins *origins);

// An HTTP error answer for status (400, 403, 405, 426, 431, 503) that closes the
// connection. Returns its length, 0 when capacity is too small.
int32_t HandshakeErrorAnswer(int32_t status, char *out, int32_t capacity);

// Base64 of n bytes into out (4 * ceil(n / 3) characters and a NUL);
// returns the characters written, 0 when capacity is too small.
int32_t Base64Encode(const unsigned char *bytes, int32_t n, char *out, int32_t capacity);

// A client's frames, read and mostly discarded: the largest payload of a
// frame or of a whole fragmented message, and of a control frame.
enum { kClientFrameLimit = 65536, kControlPayloadLimit = 125 };

// Close codes the server sends.
enum {
    kCloseNormal = 1000,
    kCloseGoingAway = 1001,
    kCloseProtocolError = 1002,
    kCloseInvalidData = 1007, // a text or a close reason that is not UTF-8
    kClosePolicy = 1008,      // a client dropped for falling behind
    kCloseTooBig = 1009,
};

// The state of one client's incoming stream between reads.
struct FrameReader {
    uint64_t skip;    // payload bytes of a data frame still to discard
    bool in_message;  // a fragmented message has begun and not ended
    uint64_t message; // payload bytes of the message so far
    bool text;        // the message is a text: its payload is checked as UTF-8
    bool text_ends;   // the data frame under way is the text's last
    unsigned char mask[4];
    uint32_t mask_at;     // payload bytes of the frame under way unmasked so far
    Utf8DecodeState utf8; // where the text's UTF-8 stands
};
void FrameReaderReset(FrameReader *reader);

// What FrameReaderFeed found.
enum {
    kFrameNeedMore = 0, // every byte was taken; read on
    kFramePing = 1,     // answer with a pong of payload
    kFrameClose = 2,    // the client closes: answer with a close of code (0: no code)
    kFrameError = 3,    // close the client with code; read nothing more
};
struct FrameEvent {
    int32_t kind;
    int32_t consumed; // bytes taken from the input
    uint16_t code;    // kFrameClose, kFrameError
    int32_t payload_length;
    unsigned char payload[kControlPayloadLimit]; // kFramePing: unmasked
};

// Takes bytes until the end of the input or a ping, close or error. Data
// frames (text, binary, continuation) and pongs are read and discarded; a
// text's payload, whatever its fragments, must be UTF-8 (kFrameError with
// kCloseInvalidData at the first byte that breaks it, or at its end), and
// so must a close's reason. A
// control frame is taken only whole: a partial one is left unconsumed, and
// the caller keeps it for the next call, with more bytes behind it.
FrameEvent FrameReaderFeed(FrameReader *reader, const unsigned char *bytes, int32_t n);

// The largest text frame for a text of kWorkingCopyCapacity - 1 units:
// 3 bytes a unit and a 4-byte header.
enum { kTextFrameCapacity = 3 * 3199 + 4 };

// A text frame of the n units, as UTF-8 (an unpaired surrogate becomes
// U+FFFD). Returns the frame's length, 0 when capacity is too small.
int32_t TextFrameWrite(const char16_t *units, int32_t n, unsigned char *out, int32_t capacity);

// A server frame (unmasked) of opcode with payload; 0 when it does not fit.
int32_t ControlFrameWrite(uint8_t opcode, const unsigned char *payload, int32_t n,
                          unsigned char *out, int32_t capacity);
// A close frame with code (none when 0).
int32_t CloseFrameWrite(uint16_t code, unsigned char *out, int32_t capacity);

// The whole length of the server frame that starts at header (its length
// field read from the first bytes, at most 4 are needed for a text frame).
uint64_t ServerFrameLength(const unsigned char *header, int32_t available);

#endif
