// The WebSocket protocol pieces of the server, over bytes (RFC 6455): the
// opening request, the client's frames, the server's frames, base64.
#include "serve/protocol.h"

#include <cstring>

// ---- the opening handshake ----

static char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Whether [from, to) of bytes equals word, ASCII letters compared without case.
static bool SameText(const char *bytes, int32_t from, int32_t to, const char *word)
{
    int32_t length = int32_t(strlen(word));
    // The length test comes first so that the loop below stays inside both the range and word.
    if (to - from != length)
        return false;
    for (int32_t i = 0; i < length; i++)
        if (AsciiLower(bytes[from + i]) != AsciiLower(word[i]))
            return false;
    return true;
}

static bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Whether the comma-separated list in [from, to) holds token.
static bool ListHasToken(const char *bytes, int32_t from, int32_t to, const char *token)
{
    int32_t i = from;
    // The bound is inclusive so that an empty range or a trailing comma still yields one empty
    // element. After the last element i becomes to + 1, which ends the loop. For "keep-alive,
    // Upgrade" the two elements are compared as "keep-alive" and, once its leading blank is
    // trimmed, "Upgrade".
    while (i <= to) {
        int32_t end = i;
        while (end < to && bytes[end] != ',')
            end++;
        int32_t a = i;
        int32_t b = end;
        while (a < b && IsSpace(bytes[a]))
            a++;
        while (b > a && IsSpace(bytes[b - 1]))
            b--;
        if (SameText(bytes, a, b, token))
            return true;
        i = end + 1;
    }
    return false;
}

static bool IsBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// A key is the base64 of 16 bytes: 22 characters and "==".
static bool IsKey(const char *bytes, int32_t from, int32_t to)
{
    // The length is checked before the last two characters are read, which keeps those reads
    // inside the range.
    if (to - from != kWebSocketKeyLength || bytes[to - 1] != '=' || bytes[to - 2] != '=')
        return false;
    for (int32_t i = from; i < to - 2; i++)
        if (!IsBase64Character(bytes[i]))
            return false;
    return true;
}

// The end of the request (just past its empty line), or -1 while it has
// not come.
static int32_t RequestEnd(const char *bytes, int32_t n)
{
    for (int32_t i = 0; i + 3 < n; i++)
        if (bytes[i] == '\r' && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' &&
            bytes[i + 3] == '\n')
            return i + 4;
    return -1;
}

// The headers that decide the answer.
struct UpgradeHeaders {
    bool host;
    bool upgrade;             // Upgrade names websocket
    bool connection;          // Connection names Upgrade
    bool version;             // a Sec-WebSocket-Version header came
    bool version13;           // and it says 13
    int32_t key_from, key_to; // the Sec-WebSocket-Key value, empty when none
    int32_t keys;             // how many Sec-WebSocket-Key headers came
    int32_t origin_from, origin_to;
    int32_t origins; // how many Origin headers came
};

// Reads one header line [from, to) into found; false when it is malformed.
static bool ReadHeader(const char *bytes, int32_t from, int32_t to, UpgradeHeaders *found)
{
    int32_t colon = from;
    while (colon < to && bytes[colon] != ':')
        colon++;
    if (colon == to || colon == from)
        return false;
    for (int32_t i = from; i < colon; i++)
        if (IsSpace(bytes[i]) || bytes[i] <= ' ' || bytes[i] >= 0x7F)
            return false;
    int32_t a = colon + 1;
    int32_t b = to;
    while (a < b && IsSpace(bytes[a]))
        a++;
    while (b > a && IsSpace(bytes[b - 1]))
        b--;
    if (SameText(bytes, from, colon, "host")) {
        found->host = true;
    } else if (SameText(bytes, from, colon, "upgrade")) {
        found->upgrade = found->upgrade || ListHasToken(bytes, a, b, "websocket");
    } else if (SameText(bytes, from, colon, "connection")) {
        found->connection = found->connection || ListHasToken(bytes, a, b, "upgrade");
    } else if (SameText(bytes, from, colon, "sec-websocket-version")) {
        found->version = true;
        found->version13 = SameText(bytes, a, b, "13");
    } else if (SameText(bytes, from, colon, "origin")) {
        found->origins++;
        found->origin_from = a;
        found->origin_to = b;
    } else if (SameText(bytes, from, colon, "sec-websocket-key")) {
        found->keys++;
        found->key_from = a;
        found->key_to = b;
    }
    return true;
}

HandshakeResult HandshakeParse(const char *bytes, int32_t n)
{
    HandshakeResult result;
    memset(&result, 0, sizeof result);
    result.origin_from = -1;
    int32_t end = RequestEnd(bytes, n < kHandshakeCapacity ? n : kHandshakeCapacity);
    if (end < 0) {
        result.status = n >= kHandshakeCapacity ? 431 : 0;
        result.consumed = result.status != 0 ? n : 0;
        return result;
    }
    result.consumed = end;
    result.status = 400;

    // The request line: GET SP target SP HTTP/1.1
    int32_t line_end = 0;
    while (bytes[line_end] != '\r' || bytes[line_end + 1] != '\n')
        line_end++;
    int32_t first_space = 0;
    while (first_space < line_end && bytes[first_space] != ' ')
        first_space++;
    int32_t second_space = first_space + 1;
    while (second_space < line_end && bytes[second_space] != ' ')
        second_space++;
    if (first_space == 0 || second_space >= line_end || second_space == first_space + 1)
        return result;
    if (!SameText(bytes, second_space + 1, line_end, "HTTP/1.1"))
        return result;
    if (first_space != 3 || memcmp(bytes, "GET", 3) != 0) {
        result.status = 405;
        return result;
    }

    UpgradeHeaders found;
    memset(&found, 0, sizeof found);
    int32_t at = line_end + 2;
    while (at < end - 2) {
        int32_t to = at;
        while (bytes[to] != '\r' || bytes[to + 1] != '\n')
            to++;
        if (IsSpace(bytes[at]) || !ReadHeader(bytes, at, to, &found))
            return result; // a folded or malformed line
        at = to + 2;
    }
    if (!found.host || found.origins > 1)
        return result;
    if (!found.upgrade || !found.connection || (found.version && !found.version13)) {
        result.status = 426;
        return result;
    }
    if (!found.version || found.keys != 1 || !IsKey(bytes, found.key_from, found.key_to))
        return result;
    memcpy(result.key, bytes + found.key_from, kWebSocketKeyLength);
    result.key[kWebSocketKeyLength] = 0;
    if (found.origins == 1) {
        result.origin_from = found.origin_from;
        result.origin_to = found.origin_to;
    }
    result.status = 101;
    return result;
}

bool OriginAdmitted(const HandshakeResult *request, const char *bytes, const ServeOrigins *origins)
{
    if (origins == nullptr || origins->count == 0 || request->origin_from < 0)
        return true;
    for (int32_t i = 0; i < origins->count; i++)
        if (SameText(bytes, request->origin_from, request->origin_to, origins->origin[i]))
            return true;
    return false;
}

static const char kAcceptSuffix[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Writes the key and the suffix without a NUL, so out needs room for kAcceptInputLength bytes and
// the returned length must be used. RFC 6455 takes the SHA-1 of this text; HandshakeAnswer expects
// that digest.
int32_t HandshakeAcceptInput(const char *key, char *out)
{
    memcpy(out, key, kWebSocketKeyLength);
    memcpy(out + kWebSocketKeyLength, kAcceptSuffix, sizeof kAcceptSuffix - 1);
    return kAcceptInputLength;
}

// Appends text to out at *at; false when it does not fit.
static bool Append(char *out, int32_t capacity, int32_t *at, const char *text)
{
    int32_t length = int32_t(strlen(text));
    // Nothing is written for a text that does not fit, and no NUL is added for one that does: *at
    // alone marks the end.
    if (*at + length > capacity)
        return false;
    memcpy(out + *at, text, size_t(length));
    *at += length;
    return true;
}

int32_t HandshakeAnswer(const unsigned char digest[20], char *out, int32_t capacity)
{
    // 20 bytes encode to (20 + 2) / 3 * 4 = 28 characters, and the NUL makes 29.
    char accept[32];
    Base64Encode(digest, 20, accept, sizeof accept);
    int32_t at = 0;
    // The && chain stops at the first part that does not fit. The parts before it are already in
    // out, but the return of 0 says there is no answer to send.
    bool fits = Append(out, capacity, &at, "HTTP/1.1 101 Switching Protocols\r\n") &&
                Append(out, capacity, &at, "Upgrade: websocket\r\nConnection: Upgrade\r\n") &&
                Append(out, capacity, &at, "Sec-WebSocket-Accept: ") &&
                Append(out, capacity, &at, accept) && Append(out, capacity, &at, "\r\n\r\n");
    return fits ? at : 0;
}

int32_t HandshakeErrorAnswer(int32_t status, char *out, int32_t capacity)
{
    const char *line = "HTTP/1.1 400 Bad Request\r\n";
    const char *extra = "";
    switch (status) {
    case 403:
        line = "HTTP/1.1 403 Forbidden\r\n";
        break;
    case 405:
        line = "HTTP/1.1 405 Method Not Allowed\r\n";
        extra = "Allow: GET\r\n";
        break;
    case 426:
        line = "HTTP/1.1 426 Upgrade Required\r\n";
        extra = "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
        break;
    case 431:
        line = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
        break;
    case 503:
        line = "HTTP/1.1 503 Service Unavailable\r\n";
        break;
    default:
        break;
    }
    int32_t at = 0;
    bool fits = Append(out, capacity, &at, line) && Append(out, capacity, &at, extra) &&
                Append(out, capacity, &at, "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return fits ? at : 0;
}

int32_t Base64Encode(const unsigned char *bytes, int32_t n, char *out, int32_t capacity)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each started group of three bytes takes four characters: 1 to 3 bytes give 4, 4 bytes give
    // 8.
    int32_t length = (n + 2) / 3 * 4;
    if (length + 1 > capacity)
        return 0;
    int32_t w = 0;
    for (int32_t i = 0; i < n; i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < n)
            group |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < n)
            group |= bytes[i + 2];
        out[w++] = kAlphabet[(group >> 18) & 63];
        out[w++] = kAlphabet[(group >> 12) & 63];
        // A missing second or third byte counts as zero bits in the group and shows as "=": one
        // byte gives two characters and "==", two bytes give three and "=".
        out[w++] = i + 1 < n ? kAlphabet[(group >> 6) & 63] : '=';
        out[w++] = i + 2 < n ? kAlphabet[group & 63] : '=';
    }
    out[w] = 0;
    return w;
}

// ---- the client's frames ----

void FrameReaderReset(FrameReader *reader) { memset(reader, 0, sizeof *reader); }

static FrameEvent Event(int32_t kind, int32_t consumed, uint16_t code)
{
    FrameEvent event;
    event.kind = kind;
    event.consumed = consumed;
    event.code = code;
    // The payload array is not filled here, so payload_length tells how much of it may be read.
    event.payload_length = 0;
    return event;
}

// The close codes a client may send (RFC 6455 7.4): the defined ones that
// may appear on the wire, and those for libraries and applications.
static bool IsSendableCloseCode(uint32_t code)
{
    // 1004 to 1006 and 1012 to 2999 are refused; 1005 and 1006 only report a close locally and
    // never travel in a frame.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
           (code >= 3000 && code <= 4999);
}

FrameEvent FrameReaderFeed(FrameReader *reader, const unsigned char *bytes, int32_t n)
{
    int32_t i = 0;
    for (;;) {
        if (reader->skip > 0) {
            uint64_t take = uint64_t(n - i) < reader->skip ? uint64_t(n - i) : reader->skip;
            for (int32_t k = 0; reader->text && k < int32_t(take); k++) {
                uint8_t byte = bytes[i + k] ^ reader->mask[reader->mask_at++ & 3];
                uint32_t code = 0;
                Utf8DecodeStep step = Utf8DecodeFeed(&reader->utf8, byte, &code);
                if (step == kUtf8DecodeBad || step == kUtf8DecodeBadBefore)
                    return Event(kFrameError, i + k + 1, kCloseInvalidData);
            }
            i += int32_t(take);
            reader->skip -= take;
        }
        if (reader->skip == 0 && reader->text_ends) {
            // The text is whole: it must not end inside a character.
            if (reader->utf8.needed != 0)
                return Event(kFrameError, i, kCloseInvalidData);
            reader->text_ends = false;
            reader->text = false;
        }
        if (n - i < 2)
            return Event(kFrameNeedMore, i, 0);
        const unsigned char *head = bytes + i;
        bool fin = (head[0] & 0x80) != 0;
        uint8_t opcode = head[0] & 0x0F;
        if ((head[0] & 0x70) != 0 || (head[1] & 0x80) == 0)
            return Event(kFrameError, i, kCloseProtocolError); // extension bits, or unmasked
        uint64_t length = head[1] & 0x7F;
        int32_t header = 2;
        if (length == 126) {
            if (n - i < 4)
                return Event(kFrameNeedMore, i, 0);
            length = uint64_t(head[2]) << 8 | head[3];
            header = 4;
        } else if (length == 127) {
            if (n - i < 10)
                return Event(kFrameNeedMore, i, 0);
            length = 0;
            for (int k = 0; k < 8; k++)
                length = length << 8 | head[2 + k];
            if ((length >> 63) != 0)
                return Event(kFrameError, i, kCloseProtocolError);
            header = 10;
        }
        header += 4; // the mask
        if (n - i < header)
            return Event(kFrameNeedMore, i, 0);

        if (opcode == 0 || opcode == 1 || opcode == 2) {
            if ((opcode == 0) != reader->in_message)
                return Event(kFrameError, i, kCloseProtocolError); // a fragment out of place
            if (length > kClientFrameLimit)
                return Event(kFrameError, i, kCloseTooBig);
            reader->message = opcode == 0 ? reader->message + length : length;
            if (reader->message > kClientFrameLimit)
                return Event(kFrameError, i, kCloseTooBig);
            reader->in_message = !fin;
            if (opcode != 0) { // a new message
                reader->text = opcode == 1;
                reader->utf8 = Utf8DecodeState{};
            }
            reader->text_ends = reader->text && fin;
            reader->skip = length;
            memcpy(reader->mask, head + header - 4, 4);
            reader->mask_at = 0;
            i += header;
            continue;
        }
        if (opcode < 8 || opcode > 10 || !fin || length > kControlPayloadLimit)
            return Event(kFrameError, i, kCloseProtocolError);
        if (n - i < header + int32_t(length))
            return Event(kFrameNeedMore, i, 0); // a control frame is taken whole
        const unsigned char *mask = head + header - 4;
        FrameEvent event = Event(kFrameNeedMore, i + header + int32_t(length), 0);
        event.payload_length = int32_t(length);
        for (int32_t k = 0; k < int32_t(length); k++)
            event.payload[k] = (unsigned char)(head[header + k] ^ mask[k & 3]);
        i = event.consumed;
        if (opcode == 10)
            continue; // a pong: nothing to answer
        if (opcode == 9) {
            event.kind = kFramePing;
            return event;
        }
        if (length == 1)
            return Event(kFrameError, i, kCloseProtocolError);
        uint32_t code = length >= 2 ? uint32_t(event.payload[0]) << 8 | event.payload[1] : 0;
        if (length >= 2 && !IsSendableCloseCode(code))
            return Event(kFrameError, i, kCloseProtocolError);
        if (length > 2 && !Utf8Valid(event.payload + 2, int32_t(length) - 2))
            return Event(kFrameError, i, kCloseInvalidData); // the reason is not UTF-8
        event.kind = kFrameClose;
        event.code = uint16_t(code);
        return event;
    }
}

// ---- the server's frames ----

// The header of an unmasked final frame of opcode and length at out;
// returns its size (2 or 4; payloads here stay below 65536).
static int32_t FrameHeader(uint8_t opcode, int32_t length, unsigned char *out)
{
    // 0x80 marks the final frame, so text starts with 0x81. The mask bit of the second byte stays
    // clear, as a server's frames must be unmasked.
    out[0] = (unsigned char)(0x80 | opcode);
    if (length < 126) {
        out[1] = (unsigned char)length;
        return 2;
    }
    out[1] = 126;
    out[2] = (unsigned char)(length >> 8);
    out[3] = (unsigned char)(length & 0xFF);
    return 4;
}

int32_t TextFrameWrite(const char16_t *units, int32_t n, unsigned char *out, int32_t capacity)
{
    // Room is checked for the worst case, three bytes a unit (a surrogate pair needs only four for
    // two), in 64 bits so that the product cannot overflow. At most 21845 units pass, and even
    // ASCII text needs the full room.
    if (n < 0 || int64_t(n) * 3 + 4 > capacity || int64_t(n) * 3 >= 65536)
        return 0;
    // The payload is written behind the longest header, then moved up when
    // the header is the short one.
    unsigned char *payload = out + 4;
    int32_t w = 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A lone surrogate has no UTF-8 form and a text frame must be valid UTF-8, so U+FFFD
            // takes its place.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            payload[w++] = (unsigned char)c;
        } else if (c < 0x800) {
            payload[w++] = (unsigned char)(0xC0 | c >> 6);
            payload[w++] = (unsigned char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            payload[w++] = (unsigned char)(0xE0 | c >> 12);
            payload[w++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            payload[w++] = (unsigned char)(0x80 | (c & 0x3F));
        } else {
            payload[w++] = (unsigned char)(0xF0 | c >> 18);
            payload[w++] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
            payload[w++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            payload[w++] = (unsigned char)(0x80 | (c & 0x3F));
        }
    }
    int32_t header = FrameHeader(1, w, out);
    // The regions overlap by all but two bytes, hence memmove.
    if (header < 4)
        memmove(out + header, payload, size_t(w));
    return header + w;
}

int32_t ControlFrameWrite(uint8_t opcode, const unsigned char *payload, int32_t n,
                          unsigned char *out, int32_t capacity)
{
    // The room check counts the two-byte header, which holds for payloads below 126 bytes.
    if (n < 0 || n > kControlPayloadLimit || n + 2 > capacity)
        return 0;
    int32_t header = FrameHeader(opcode, n, out);
    if (n > 0)
        memcpy(out + header, payload, size_t(n));
    return header + n;
}

int32_t CloseFrameWrite(uint16_t code, unsigned char *out, int32_t capacity)
{
    unsigned char payload[2] = {(unsigned char)(code >> 8), (unsigned char)(code & 0xFF)};
    return ControlFrameWrite(8, payload, code != 0 ? 2 : 0, out, capacity);
}

// The size of a whole server frame, header included, or 0 while its header is incomplete. The
// eight-byte length form also gives 0; FrameHeader does not write it.
uint64_t ServerFrameLength(const unsigned char *header, int32_t available)
{
    if (available < 2)
        return 0;
    uint64_t length = header[1] & 0x7F;
    if (length < 126)
        return 2 + length;
    if (length == 126 && available >= 4)
        return 4 + (uint64_t(header[2]) << 8 | header[3]);
    return 0;
}
