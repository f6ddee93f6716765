// The WebSocket server inside nubrik.dll: a thread of its own on Winsock 2,
// one select() loop over the listening socket on 127.0.0.1, at most 16
// clients, a pool of its own for requests not yet answered (so that they
// never take a client's place) and a wake-up socket. The worker only queues frames
// (serve/queue.h) and pokes the wake-up socket without waiting; the host's
// threads only set the wanted port and wait for the thread's end at a stop.
//
// Every text frame goes into one log of bytes that each client sends from
// at its own pace, without a copy per client. A client whose unsent part of
// the log passes kUnsentLimit is dropped before the log could overwrite it,
// so a stalled reader never holds up the others or the worker.
//
// Every close the server begins sends a close frame first (1001 at the
// stop and at a new port, 1008 for a client dropped for falling behind)
// and gives the client a short while to answer with its own.
#include <winsock2.h>

#include <windows.h>
#include <wincrypt.h>

#include <string.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/win32.h"
#include "serve/protocol.h"
#include "serve/queue.h"

enum {
    kMaxClients = 16,   // upgraded clients at once, closing ones included
    kPendingLimit = 16, // requests not upgraded (unfinished, or being answered)
    kSlots = kMaxClients + kPendingLimit,
    kUnsentLimit = 1 << 20,       // a client further behind than this is dropped
    kLogCapacity = 2 << 20,       // above kUnsentLimit and the longest frame
    kHandshakeTimeoutMs = 5000,   // to complete the opening request
    kClosingTimeoutMs = 2000,     // to flush a close and see the client go
    kGoodbyeMs = 500,             // the stop's and a new port's wait for the clients' close
    kSelectTimeoutMs = 25,        // how soon a new port or a stop is seen
    kOutboxCapacity = 512,        // answers and control frames of one client
    kSocketSendBuffer = 64 << 10, // the system's own buffer for one client
};

static_assert(kLogCapacity >= kUnsentLimit + kTextFrameCapacity, "the log holds what is unsent");
static_assert(kSlots + 2 <= FD_SETSIZE, "one select() sees every socket");

enum ClientPhase {
    kPhaseFree,      // no socket
    kPhaseHandshake, // reading the opening request
    kPhaseOpen,      // sending texts, reading control frames
    kPhaseClosing,   // sending the outbox (a close or an error answer), then draining
    kPhaseDraining,  // our side shut: reading until the client goes
};

struct Client {
    SOCKET socket;
    ClientPhase phase;
    bool upgraded; // answered 101: holds one of the kMaxClients places until closed
    DWORD since;   // GetTickCount at accept, or when closing began
    char in[kHandshakeCapacity];
    int32_t in_length;
    FrameReader reader;
    unsigned char outbox[kOutboxCapacity];
    int32_t out_length; // bytes in outbox
    int32_t out_sent;   // of which sent
    uint64_t position;  // next log byte to send
    uint64_t frame_end; // end of the log frame under way; == position between frames
    // The pong for the newest ping not yet answered: a later ping takes its
    // place, so a burst of pings gets at least the newest answered.
    bool pong_due;
    int32_t pong_length;
    unsigned char pong[kControlPayloadLimit];
};

enum ServeStatus {
    kStatusOff,
    kStatusStarting, // configured, not yet bound
    kStatusListening,
    kStatusInUse,        // the port could not be bound; tried again at the next load
    kStatusDenied,       // binding it was refused (access denied); the same
    kStatusListenFailed, // binding or listening failed otherwise (g_status_error); the same
    kStatusFailed,       // no thread, no memory, no Winsock
};

// State shared with the other threads.
static HANDLE g_thread;                        // null while no server thread runs
static std::atomic<bool> g_stop{false};        // the thread ends when set
static std::atomic<uint32_t> g_wanted_port{0}; // the last Configure's port
static std::atomic<uint32_t> g_configured{0};  // counts Configures: a new one binds again
static std::atomic<int32_t> g_status{kStatusOff};
static std::atomic<uint32_t> g_status_port{0}; // the port the status speaks of
static std::atomic<int32_t> g_status_error{0}; // the error of kStatusListenFailed
static std::atomic<int32_t> g_client_count{0}; // open clients
// The last Configure's origins, copied under a flag that the host's thread
// and the server thread take for the copy's length.
static ServeOrigins g_wanted_origins;
static std::atomic<bool> g_origins_busy{false};
// The wake-up socket the worker sends a byte to, with a flag that keeps
// the thread from closing it under a send (the worker only tries the flag).
static std::atomic<SOCKET> g_wake_sender{INVALID_SOCKET};
static std::atomic<bool> g_wake_busy{false};

// The server thread's own state.
static Client g_clients[kSlots];
static unsigned char *g_log; // kLogCapacity bytes while the thread runs
static uint64_t g_log_end;   // bytes ever appended
static SOCKET g_listener = INVALID_SOCKET;
static uint32_t g_listening_port; // 0 when not listening
static HCRYPTPROV g_crypt;        // 0 when none could be had
static ServeOrigins g_origins;    // those the handshakes are held to

static DWORD WINAPI ServeThread(LPVOID);

// Copies an origin list under g_origins_busy.
static void CopyOrigins(ServeOrigins *to, const ServeOrigins *from)
{
    while (g_origins_busy.exchange(true)) {
        Sleep(0); // the other side's copy: 2 KiB long
    }
    if (from == nullptr)
        to->count = 0;
    else
        memcpy(to, from, sizeof *to);
    if (to->count < 0 || to->count > kServeOriginsLimit)
        to->count = 0;
    g_origins_busy.store(false);
}

// A socket call's failure, with the code WSAGetLastError gives for it.
static void ReportSocketFailure(const char16_t *what)
{
    PlatformReportFailure(what, static_cast<unsigned long>(WSAGetLastError()));
}

// Whether the last socket error only says that the client went.
static bool ClientWent(int error)
{
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ||
           error == WSAENOTCONN;
}
// ---- the worker's and host's side ----

void PlatformServeConfigure(uint16_t port, const ServeOrigins *origins)
{
    if (port == 0) {
        PlatformServeStop();
        return;
    }
    g_wanted_port.store(port);
    CopyOrigins(&g_wanted_origins, origins);
    if (g_thread != nullptr) {
        // A port that could not be bound, or another one, is bound again:
        // until the thread has, the server counts as starting.
        int32_t status = g_status.load();
        bool unbound = status == kStatusInUse || status == kStatusDenied ||
                       status == kStatusListenFailed;
        if (port != g_status_port.load() || unbound) {
            g_status_port.store(port);
            if (unbound)
                g_status.compare_exchange_strong(status, kStatusStarting);
        }
        g_configured.fetch_add(1);
        return;
    }
    g_configured.fetch_add(1);
    g_status_port.store(port);
    g_status.store(kStatusStarting);
    g_stop.store(false);
    g_thread = CreateThread(nullptr, 0, ServeThread, nullptr, 0, nullptr);
    if (g_thread == nullptr)
        g_status.store(kStatusFailed);
}

bool PlatformServeTakesTexts()
{
    int32_t status = g_status.load();
    return status == kStatusStarting || status == kStatusListening;
}

void PlatformServeSend(const char16_t *units, int32_t n)
{
    if (!PlatformServeTakesTexts())
        return;
    static unsigned char frame[kTextFrameCapacity]; // the worker's alone
    int32_t length = TextFrameWrite(units, n, frame, kTextFrameCapacity);
    if (length == 0 || !ServeQueuePush(frame, length))
        return;
    if (g_wake_busy.exchange(true))
        return; // the thread is closing the socket: it ends anyway
    SOCKET wake = g_wake_sender.load();
    if (wake != INVALID_SOCKET)
        send(wake, "w", 1, 0); // non-blocking; a full buffer means it is awake already
    g_wake_busy.store(false);
}

void PlatformServeStop()
{
    if (g_thread == nullptr)
        return;
    g_stop.store(true);
    WaitForSingleObject(g_thread, INFINITE); // within one select timeout
    CloseHandle(g_thread);
    g_thread = nullptr;
    g_status.store(kStatusOff);
    g_client_count.store(0);
}

void ServeStatusText(wchar_t *out, int32_t capacity)
{
    wchar_t text[kServeStatusCapacity];
    unsigned port = g_status_port.load();
    switch (g_status.load()) {
    case kStatusStarting:
    case kStatusListening:
        wsprintfW(text, L"WebSocket: ws://127.0.0.1:%u/, %d of %d clients", port,
                  int(g_client_count.load()), int(kMaxClients));
        break;
    case kStatusInUse:
        wsprintfW(text, L"WebSocket: port %u is in use; texts go to the clipboard", port);
        break;
    case kStatusDenied:
        wsprintfW(text, L"WebSocket: port %u: access denied; texts go to the clipboard", port);
        break;
    case kStatusListenFailed:
        wsprintfW(text, L"WebSocket: port %u failed (error %d); texts go to the clipboard", port,
                  int(g_status_error.load()));
        break;
    case kStatusFailed:
        wsprintfW(text, L"WebSocket: could not start; texts go to the clipboard");
        break;
    default:
        wsprintfW(text, L"WebSocket: off");
        break;
    }
    lstrcpynW(out, text, capacity);
}

// ---- the server thread ----

static bool SetNonBlocking(SOCKET s)
{
    u_long on = 1;
    if (ioctlsocket(s, static_cast<long>(FIONBIO), &on) == 0) // the macro is an unsigned long
        return true;
    ReportSocketFailure(u"WebSocket: ioctlsocket(FIONBIO)");
    return false;
}

// The client leaves the open clients the dialog counts.
static void LeaveOpen(Client *c)
{
    if (c->phase == kPhaseOpen)
        g_client_count.fetch_sub(1);
}

static void CloseClient(Client *c)
{
    LeaveOpen(c);
    closesocket(c->socket);
    c->socket = INVALID_SOCKET;
    c->phase = kPhaseFree;
    c->upgraded = false;
}

static void CloseEveryClient()
{
    for (Client &c : g_clients)
        if (c.phase != kPhaseFree)
            CloseClient(&c);
}

// Puts bytes behind the client's outbox; false when they do not fit.
static bool Queue(Client *c, const void *bytes, int32_t n)
{
    if (n <= 0 || c->out_length + n > kOutboxCapacity)
        return false;
    memcpy(c->outbox + c->out_length, bytes, size_t(n));
    c->out_length += n;
    return true;
}

// Sends what the outbox holds, then ends the client once it is flushed.
static void BeginClosing(Client *c)
{
    LeaveOpen(c);
    c->phase = kPhaseClosing;
    c->since = GetTickCount();
    c->pong_due = false; // nothing follows the close
}

// A close frame of code, sent once the log frame under way is; then the
// client's own close is awaited (kPhaseDraining) for kClosingTimeoutMs.
static void CloseWithCode(Client *c, uint16_t code)
{
    unsigned char frame[4];
    Queue(c, frame, CloseFrameWrite(code, frame, sizeof frame));
    BeginClosing(c);
}

// Listens on port; returns 0, or the error that bind, listen or socket gave.
static int ListenOn(uint32_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return WSAGetLastError();
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
               sizeof exclusive);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(u_short(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(s, SOMAXCONN) != 0 || !SetNonBlocking(s)) {
        int error = WSAGetLastError();
        closesocket(s);
        return error != 0 ? error : WSAEINVAL;
    }
    g_listener = s;
    g_listening_port = port;
    return 0;
}

static void StopListening()
{
    if (g_listener != INVALID_SOCKET)
        closesocket(g_listener);
    g_listener = INVALID_SOCKET;
    g_listening_port = 0;
}

static void ReadFrom(Client *c);
static void WriteTo(Client *c);

// Ends every client: an open one gets a close of 1001 (going away) and,
// with those already closing, kGoodbyeMs to take it and close in turn;
// the others, and whoever is left then, are closed at once.
static void SayGoodbye()
{
    for (Client &c : g_clients) {
        if (c.phase == kPhaseOpen)
            CloseWithCode(&c, kCloseGoingAway);
        else if (c.phase != kPhaseFree && !c.upgraded)
            CloseClient(&c); // a request not answered yet, or an error answer
    }
    DWORD start = GetTickCount();
    for (;;) {
        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        for (const Client &c : g_clients) {
            if (c.phase == kPhaseFree)
                continue;
            FD_SET(c.socket, &readable);
            if (c.phase == kPhaseClosing)
                FD_SET(c.socket, &writable);
        }
        DWORD waited = GetTickCount() - start;
        if (readable.fd_count == 0 || waited >= kGoodbyeMs)
            break;
        timeval timeout = {0, kSelectTimeoutMs * 1000};
        if (select(0, &readable, &writable, nullptr, &timeout) == SOCKET_ERROR) {
            ReportSocketFailure(u"WebSocket: select at the close");
            break;
        }
        for (Client &c : g_clients) {
            if (c.phase != kPhaseFree && FD_ISSET(c.socket, &readable))
                ReadFrom(&c);
            if (c.phase != kPhaseFree)
                WriteTo(&c);
        }
    }
    CloseEveryClient();
}

// Follows the last Configure: the origins apply to the next handshakes; a
// new port closes the old one with its clients; a port not bound (the
// first, or one that failed) is tried again.
static void ApplyConfiguration()
{
    CopyOrigins(&g_origins, &g_wanted_origins);
    uint32_t port = g_wanted_port.load();
    if (port == g_listening_port && g_listener != INVALID_SOCKET)
        return;
    StopListening();
    SayGoodbye();
    g_status_port.store(port);
    int error = ListenOn(port);
    if (error == 0) {
        g_status.store(kStatusListening);
        return;
    }
    g_status_error.store(error);
    g_status.store(error == WSAEADDRINUSE ? kStatusInUse
                   : error == WSAEACCES   ? kStatusDenied
                                          : kStatusListenFailed);
    wchar_t what[kServeStatusCapacity];
    ServeStatusText(what, kServeStatusCapacity);
    PlatformReportFailure(reinterpret_cast<const char16_t *>(what),
                          static_cast<unsigned long>(error));
}

// A free slot for a new connection. Requests not upgraded have a pool of
// kPendingLimit slots of their own: when it is full, the oldest of them is
// closed for the new one, so that unfinished requests can neither take a
// client's place nor keep a new page out.
static Client *SlotForNewConnection()
{
    Client *oldest = nullptr;
    int32_t pending = 0;
    DWORD now = GetTickCount();
    for (Client &c : g_clients) {
        if (c.phase == kPhaseFree || c.upgraded)
            continue;
        pending++;
        if (oldest == nullptr || now - c.since > now - oldest->since)
            oldest = &c;
    }
    if (pending >= kPendingLimit)
        CloseClient(oldest);
    for (Client &c : g_clients)
        if (c.phase == kPhaseFree)
            return &c; // there is one: at most kMaxClients are upgraded
    return nullptr;
}

static void AcceptClients()
{
    for (;;) {
        SOCKET s = accept(g_listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK && !ClientWent(error))
                ReportSocketFailure(u"WebSocket: accept");
            return;
        }
        Client *slot = SlotForNewConnection();
        if (slot == nullptr || !SetNonBlocking(s)) {
            closesocket(s);
            continue;
        }
        BOOL no_delay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&no_delay),
                   sizeof no_delay);
        // A fixed buffer, so that what a client that stops reading holds up
        // is bounded by kUnsentLimit and this, not by the system's growth.
        int buffer = kSocketSendBuffer;
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&buffer),
                   sizeof buffer);
        slot->socket = s;
        slot->phase = kPhaseHandshake;
        slot->upgraded = false;
        slot->pong_due = false;
        slot->position = 0; // between frames: an error answer is sent at once
        slot->frame_end = 0;
        slot->since = GetTickCount();
        slot->in_length = 0;
        slot->out_length = 0;
        slot->out_sent = 0;
        FrameReaderReset(&slot->reader);
    }
}

// The SHA-1 of the accept input, from CryptoAPI.
static bool Sha1(const char *bytes, int32_t n, unsigned char digest[20])
{
    HCRYPTHASH hash = 0;
    if (g_crypt == 0)
        return false; // CryptAcquireContext failed, and said so
    if (!CryptCreateHash(g_crypt, CALG_SHA1, 0, 0, &hash)) {
        PlatformReportFailure(u"CryptCreateHash", GetLastError());
        return false;
    }
    DWORD length = 20;
    bool ok = CryptHashData(hash, reinterpret_cast<const BYTE *>(bytes), DWORD(n), 0);
    if (!ok)
        PlatformReportFailure(u"CryptHashData", GetLastError());
    else if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) || length != 20) {
        PlatformReportFailure(u"CryptGetHashParam", GetLastError());
        ok = false;
    }
    CryptDestroyHash(hash);
    return ok;
}

// Takes the frames in c->in (open clients); keeps a partial control frame.
static void ReadFrames(Client *c)
{
    int32_t at = 0;
    while (c->phase == kPhaseOpen) {
        FrameEvent event = FrameReaderFeed(
            &c->reader, reinterpret_cast<const unsigned char *>(c->in) + at, c->in_length - at);
        at += event.consumed;
        if (event.kind == kFrameNeedMore)
            break;
        if (event.kind == kFramePing) {
            c->pong_due = true; // in place of an older ping's pong not begun yet
            c->pong_length = event.payload_length;
            memcpy(c->pong, event.payload, size_t(event.payload_length));
        } else {
            CloseWithCode(c, event.code); // the client's close echoed, or an error's code
        }
    }
    if (c->phase != kPhaseOpen)
        at = c->in_length; // nothing more is read
    memmove(c->in, c->in + at, size_t(c->in_length - at));
    c->in_length -= at;
}

static void AnswerHandshake(Client *c)
{
    HandshakeResult request = HandshakeParse(c->in, c->in_length);
    if (request.status == 0)
        return;
    char answer[256];
    int32_t status = request.status;
    unsigned char digest[20];
    char input[kAcceptInputLength];
    if (status == 101 && !OriginAdmitted(&request, c->in, &g_origins))
        status = 403;
    int32_t places = 0;
    for (const Client &other : g_clients)
        places += other.upgraded ? 1 : 0;
    if (status == 101 && places >= kMaxClients)
        status = 503;
    if (status == 101) {
        int32_t length = HandshakeAcceptInput(request.key, input);
        if (!Sha1(input, length, digest))
            status = 503;
    }
    if (status != 101) {
        Queue(c, answer, HandshakeErrorAnswer(status, answer, sizeof answer));
        BeginClosing(c);
        return;
    }
    Queue(c, answer, HandshakeAnswer(digest, answer, sizeof answer));
    c->phase = kPhaseOpen;
    c->position = g_log_end;
    c->frame_end = g_log_end;
    g_client_count.fetch_add(1);
    c->upgraded = true;
    memmove(c->in, c->in + request.consumed, size_t(c->in_length - request.consumed));
    c->in_length -= request.consumed;
    ReadFrames(c);
}

static void ReadFrom(Client *c)
{
    int32_t room = kHandshakeCapacity - c->in_length;
    char drain[512];
    bool keep = c->phase == kPhaseHandshake || c->phase == kPhaseOpen;
    int got = keep ? recv(c->socket, c->in + c->in_length, room, 0)
                   : recv(c->socket, drain, sizeof drain, 0);
    if (got < 0) {
        int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return;
        if (!ClientWent(error))
            ReportSocketFailure(u"WebSocket: recv");
    }
    if (got <= 0) {
        CloseClient(c); // the client went
        return;
    }
    if (got < 0 || !keep)
        return;
    c->in_length += got;
    if (c->phase == kPhaseHandshake)
        AnswerHandshake(c);
    else
        ReadFrames(c);
}

// Sends a client what it can take now: the outbox first (only between two
// log frames), then the log; a closing client gets no more log frames.
// Whether a send that gave sent may go on; a failure other than a full
// buffer or the client's going is reported.
static bool Sent(int sent)
{
    if (sent > 0)
        return true;
    int error = WSAGetLastError();
    if (sent < 0 && error != WSAEWOULDBLOCK && !ClientWent(error))
        ReportSocketFailure(u"WebSocket: send");
    return false;
}

static void WriteTo(Client *c)
{
    for (;;) {
        if (c->position == c->frame_end && c->out_length == 0 && c->pong_due) {
            unsigned char pong[2 + kControlPayloadLimit];
            Queue(c, pong, ControlFrameWrite(10, c->pong, c->pong_length, pong, sizeof pong));
            c->pong_due = false;
        }
        if (c->position == c->frame_end && c->out_sent < c->out_length) {
            int sent = send(c->socket, reinterpret_cast<const char *>(c->outbox) + c->out_sent,
                            c->out_length - c->out_sent, 0);
            if (!Sent(sent))
                return;
            c->out_sent += sent;
            if (c->out_sent < c->out_length)
                return;
            c->out_sent = 0;
            c->out_length = 0;
        }
        if (c->phase == kPhaseClosing && c->position == c->frame_end) {
            shutdown(c->socket, SD_SEND);
            c->phase = kPhaseDraining;
            return;
        }
        if (c->phase != kPhaseOpen && c->phase != kPhaseClosing)
            return;
        if (c->position == c->frame_end) {
            if (c->position == g_log_end)
                return;
            unsigned char header[4];
            for (int k = 0; k < 4; k++)
                header[k] = g_log[(c->position + uint64_t(k)) % kLogCapacity];
            c->frame_end = c->position + ServerFrameLength(header, 4);
        }
        uint64_t offset = c->position % kLogCapacity;
        uint64_t chunk = c->frame_end - c->position;
        if (chunk > kLogCapacity - offset)
            chunk = kLogCapacity - offset;
        int sent = send(c->socket, reinterpret_cast<const char *>(g_log + offset), int(chunk), 0);
        if (!Sent(sent))
            return;
        c->position += uint64_t(sent);
    }
}

// Moves the queued frames into the log, dropping the clients that would
// fall more than kUnsentLimit behind.
static void TakeQueuedFrames()
{
    static unsigned char frame[kTextFrameCapacity];
    for (;;) {
        int32_t n = ServeQueuePop(frame, kTextFrameCapacity);
        if (n == 0)
            return;
        if (n < 0)
            continue;
        for (Client &c : g_clients) {
            uint64_t behind = g_log_end + uint64_t(n) - c.position;
            if (c.phase == kPhaseOpen && behind > kUnsentLimit)
                CloseWithCode(&c, kClosePolicy); // after the frame under way
            else if (c.phase == kPhaseClosing && c.position != c.frame_end && behind > kLogCapacity)
                CloseClient(&c); // the log would overwrite the rest of its frame
        }
        for (int32_t i = 0; i < n; i++)
            g_log[(g_log_end + uint64_t(i)) % kLogCapacity] = frame[i];
        g_log_end += uint64_t(n);
    }
}

static bool HasOutput(const Client &c)
{
    return c.out_sent < c.out_length || c.pong_due || c.phase == kPhaseClosing ||
           (c.phase == kPhaseOpen && c.position != g_log_end);
}

static void EndTimedOut()
{
    DWORD now = GetTickCount();
    for (Client &c : g_clients) {
        if ((c.phase == kPhaseHandshake && now - c.since > kHandshakeTimeoutMs) ||
            ((c.phase == kPhaseClosing || c.phase == kPhaseDraining) &&
             now - c.since > kClosingTimeoutMs))
            CloseClient(&c);
    }
}

// A pair of UDP sockets on 127.0.0.1: the worker sends to *receiver.
static bool MakeWakePair(SOCKET *receiver, SOCKET *sender)
{
    *receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    *sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool ok = *receiver != INVALID_SOCKET && *sender != INVALID_SOCKET &&
              bind(*receiver, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
              getsockname(*receiver, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
              connect(*sender, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (!ok) {
        int error = WSAGetLastError();
        if (*receiver != INVALID_SOCKET)
            closesocket(*receiver);
        if (*sender != INVALID_SOCKET)
            closesocket(*sender);
        *receiver = INVALID_SOCKET;
        *sender = INVALID_SOCKET;
        PlatformReportFailure(u"WebSocket: the wake-up sockets", static_cast<unsigned long>(error));
        return false; // texts wait for the next round
    }
    SetNonBlocking(*receiver);
    SetNonBlocking(*sender);
    return true;
}

static void ServeLoop(SOCKET wake)
{
    uint32_t applied = g_configured.load() - 1; // so that the first round binds
    bool select_reported = false;
    while (!g_stop.load()) {
        uint32_t configured = g_configured.load();
        if (configured != applied) {
            applied = configured;
            ApplyConfiguration();
        }
        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        if (wake != INVALID_SOCKET)
            FD_SET(wake, &readable);
        if (g_listener != INVALID_SOCKET)
            FD_SET(g_listener, &readable);
        for (const Client &c : g_clients) {
            if (c.phase == kPhaseFree)
                continue;
            FD_SET(c.socket, &readable);
            if (HasOutput(c))
                FD_SET(c.socket, &writable);
        }
        timeval timeout = {0, kSelectTimeoutMs * 1000};
        // select refuses empty sets (no wake-up socket and nothing else);
        // a failed one is not expected. Either way the round waits as long
        // and looks at no socket.
        bool selected = readable.fd_count != 0 &&
                        select(0, &readable, &writable, nullptr, &timeout) != SOCKET_ERROR;
        if (!selected && readable.fd_count != 0 && !select_reported) {
            ReportSocketFailure(u"WebSocket: select");
            select_reported = true; // once, not every round
        }
        if (!selected) {
            Sleep(kSelectTimeoutMs);
            FD_ZERO(&readable);
            FD_ZERO(&writable);
        }
        if (wake != INVALID_SOCKET && FD_ISSET(wake, &readable)) {
            char bytes[64];
            while (recv(wake, bytes, sizeof bytes, 0) > 0) {
            }
        }
        if (g_listener != INVALID_SOCKET && FD_ISSET(g_listener, &readable))
            AcceptClients();
        TakeQueuedFrames();
        for (Client &c : g_clients) {
            if (c.phase != kPhaseFree && FD_ISSET(c.socket, &readable))
                ReadFrom(&c);
            if (c.phase != kPhaseFree)
                WriteTo(&c);
        }
        EndTimedOut();
    }
}

static DWORD WINAPI ServeThread(LPVOID)
{
    WSADATA wsa;
    int started = WSAStartup(MAKEWORD(2, 2), &wsa);
    if (started != 0) {
        PlatformReportFailure(u"WebSocket: WSAStartup", static_cast<unsigned long>(started));
        g_status.store(kStatusFailed);
        return 0;
    }
    g_log = static_cast<unsigned char *>(PlatformAlloc(kLogCapacity));
    if (g_log == nullptr) {
        g_status.store(kStatusFailed);
        WSACleanup();
        return 0;
    }
    if (!CryptAcquireContextW(&g_crypt, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        PlatformReportFailure(u"CryptAcquireContext", GetLastError());
        g_crypt = 0;
    }
    for (Client &c : g_clients) {
        c.phase = kPhaseFree;
        c.socket = INVALID_SOCKET;
        c.upgraded = false;
    }
    g_log_end = 0;
    ServeQueueDiscard(); // what was queued for an earlier server
    SOCKET wake = INVALID_SOCKET;
    SOCKET sender = INVALID_SOCKET;
    if (MakeWakePair(&wake, &sender))
        g_wake_sender.store(sender);

    ServeLoop(wake);

    StopListening();
    SayGoodbye();
    while (g_wake_busy.exchange(true)) {
        Sleep(0); // a send of the worker under way: one call long
    }
    g_wake_sender.store(INVALID_SOCKET);
    g_wake_busy.store(false);
    if (sender != INVALID_SOCKET)
        closesocket(sender);
    if (wake != INVALID_SOCKET)
        closesocket(wake);
    if (g_crypt != 0)
        CryptReleaseContext(g_crypt, 0);
    g_crypt = 0;
    PlatformFree(g_log);
    g_log = nullptr;
    WSACleanup();
    return 0;
}
