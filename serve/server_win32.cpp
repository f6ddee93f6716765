// The WebSocket server inside nubrik.dll: a thread of its own on Winsock 2,
// one select() loop over the listening socket on 127.0.0.1, at most 16
// clients and a wake-up socket. The worker only queues frames
// (serve/queue.h) and pokes the wake-up socket without waiting; the host's
// threads only set the wanted port and wait for the thread's end at a stop.
//
// Every text frame goes into one log of bytes that each client sends from
// at its own pace, without a copy per client. A client whose unsent part of
// the log passes kUnsentLimit is dropped before the log could overwrite it,
// so a stalled reader never holds up the others or the worker.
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
    kMaxClients = 16,             // clients served at once
    kSlots = kMaxClients + 4,     // and a few more, answered 503 and closed
    kUnsentLimit = 1 << 20,       // a client further behind than this is dropped
    kLogCapacity = 2 << 20,       // above kUnsentLimit and the longest frame
    kHandshakeTimeoutMs = 5000,   // to complete the opening request
    kClosingTimeoutMs = 2000,     // to flush a close and see the client go
    kSelectTimeoutMs = 25,        // how soon a new port or a stop is seen
    kOutboxCapacity = 512,        // answers and control frames of one client
    kSocketSendBuffer = 64 << 10, // the system's own buffer for one client
};

static_assert(kLogCapacity >= kUnsentLimit + kTextFrameCapacity, "the log holds what is unsent");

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
    bool reject;  // over kMaxClients: gets 503 instead of the upgrade
    bool counted; // in g_client_count: its handshake was answered with 101
    DWORD since;  // GetTickCount at accept, or when closing began
    char in[kHandshakeCapacity];
    int32_t in_length;
    FrameReader reader;
    unsigned char outbox[kOutboxCapacity];
    int32_t out_length; // bytes in outbox
    int32_t out_sent;   // of which sent
    uint64_t position;  // next log byte to send
    uint64_t frame_end; // end of the log frame under way; == position between frames
};

enum ServeStatus {
    kStatusOff,
    kStatusStarting, // configured, not yet bound
    kStatusListening,
    kStatusInUse,  // the port could not be bound; tried again at the next load
    kStatusFailed, // no thread, no memory, no Winsock
};

// State shared with the other threads.
static HANDLE g_thread;                        // null while no server thread runs
static std::atomic<bool> g_stop{false};        // the thread ends when set
static std::atomic<uint32_t> g_wanted_port{0}; // the last Configure's port
static std::atomic<uint32_t> g_configured{0};  // counts Configures: a new one binds again
static std::atomic<int32_t> g_status{kStatusOff};
static std::atomic<uint32_t> g_status_port{0}; // the port the status speaks of
static std::atomic<int32_t> g_client_count{0}; // open clients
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

static DWORD WINAPI ServeThread(LPVOID);

// ---- the worker's and host's side ----

void PlatformServeConfigure(uint16_t port)
{
    if (port == 0) {
        PlatformServeStop();
        return;
    }
    g_wanted_port.store(port);
    if (g_thread != nullptr) {
        // A port that was in use, or another one, is bound again: until the
        // thread has, the server counts as starting.
        int32_t in_use = kStatusInUse;
        if (port != g_status_port.load() || g_status.load() == kStatusInUse) {
            g_status_port.store(port);
            g_status.compare_exchange_strong(in_use, kStatusStarting);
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

static void SetNonBlocking(SOCKET s)
{
    u_long on = 1;
    ioctlsocket(s, static_cast<long>(FIONBIO), &on); // the macro is an unsigned long
}

static void CloseClient(Client *c)
{
    if (c->counted)
        g_client_count.fetch_sub(1);
    c->counted = false;
    closesocket(c->socket);
    c->socket = INVALID_SOCKET;
    c->phase = kPhaseFree;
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
    c->phase = kPhaseClosing;
    c->since = GetTickCount();
}

static void CloseWithCode(Client *c, uint16_t code)
{
    unsigned char frame[4];
    Queue(c, frame, CloseFrameWrite(code, frame, sizeof frame));
    BeginClosing(c);
}

static bool ListenOn(uint32_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
               sizeof exclusive);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(u_short(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(s, SOMAXCONN) != 0) {
        closesocket(s);
        return false;
    }
    SetNonBlocking(s);
    g_listener = s;
    g_listening_port = port;
    return true;
}

static void StopListening()
{
    if (g_listener != INVALID_SOCKET)
        closesocket(g_listener);
    g_listener = INVALID_SOCKET;
    g_listening_port = 0;
}

// Follows the last Configure: a new port closes the old one with its
// clients; a port not bound (the first, or one in use) is tried again.
static void ApplyConfiguration()
{
    uint32_t port = g_wanted_port.load();
    if (port == g_listening_port && g_listener != INVALID_SOCKET)
        return;
    CloseEveryClient();
    StopListening();
    g_status_port.store(port);
    if (ListenOn(port)) {
        g_status.store(kStatusListening);
        return;
    }
    g_status.store(kStatusInUse);
    wchar_t message[96];
    wsprintfW(message, L"nubrik: WebSocket port %u is in use; texts go to the clipboard\n",
              unsigned(port));
    OutputDebugStringW(message);
}

static void AcceptClients()
{
    for (;;) {
        SOCKET s = accept(g_listener, nullptr, nullptr);
        if (s == INVALID_SOCKET)
            return;
        Client *slot = nullptr;
        for (Client &c : g_clients)
            if (c.phase == kPhaseFree && slot == nullptr)
                slot = &c;
        if (slot == nullptr) {
            closesocket(s); // more than the answered extra ones
            continue;
        }
        SetNonBlocking(s);
        BOOL no_delay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&no_delay),
                   sizeof no_delay);
        // A fixed buffer, so that what a client that stops reading holds up
        // is bounded by kUnsentLimit and this, not by the system's growth.
        int buffer = kSocketSendBuffer;
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&buffer),
                   sizeof buffer);
        int32_t open = 0;
        for (const Client &c : g_clients)
            if (c.phase != kPhaseFree && !c.reject)
                open++;
        slot->socket = s;
        slot->phase = kPhaseHandshake;
        slot->reject = open >= kMaxClients;
        slot->counted = false;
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
            unsigned char pong[2 + kControlPayloadLimit];
            Queue(c, pong,
                  ControlFrameWrite(10, event.payload, event.payload_length, pong,
                                    sizeof pong)); // dropped when the outbox is full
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
    if (status == 101 && c->reject)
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
    c->counted = true;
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
    if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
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
static void WriteTo(Client *c)
{
    for (;;) {
        if (c->position == c->frame_end && c->out_sent < c->out_length) {
            int sent = send(c->socket, reinterpret_cast<const char *>(c->outbox) + c->out_sent,
                            c->out_length - c->out_sent, 0);
            if (sent <= 0)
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
        if (sent <= 0)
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
        for (Client &c : g_clients)
            if ((c.phase == kPhaseOpen || c.phase == kPhaseClosing) &&
                g_log_end + uint64_t(n) - c.position > kUnsentLimit)
                CloseClient(&c);
        for (int32_t i = 0; i < n; i++)
            g_log[(g_log_end + uint64_t(i)) % kLogCapacity] = frame[i];
        g_log_end += uint64_t(n);
    }
}

static bool HasOutput(const Client &c)
{
    return c.out_sent < c.out_length || c.phase == kPhaseClosing ||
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
        if (*receiver != INVALID_SOCKET)
            closesocket(*receiver);
        if (*sender != INVALID_SOCKET)
            closesocket(*sender);
        *receiver = INVALID_SOCKET;
        *sender = INVALID_SOCKET;
        return false;
    }
    SetNonBlocking(*receiver);
    SetNonBlocking(*sender);
    return true;
}

static void ServeLoop(SOCKET wake)
{
    uint32_t applied = g_configured.load() - 1; // so that the first round binds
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
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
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
        c.counted = false;
    }
    g_log_end = 0;
    ServeQueueDiscard(); // what was queued for an earlier server
    SOCKET wake = INVALID_SOCKET;
    SOCKET sender = INVALID_SOCKET;
    if (MakeWakePair(&wake, &sender))
        g_wake_sender.store(sender);

    ServeLoop(wake);

    CloseEveryClient();
    StopListening();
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
