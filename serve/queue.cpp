// A single-writer, single-reader ring of length-prefixed frames.
//
// The writer owns g_tail, the reader g_head; both only grow (modulo 2^32),
// and their difference is the bytes in the ring. Release on the owner's
// store and acquire on the other side's load make the bytes of a frame
// visible before the index that covers them.
#include "serve/queue.h"

#include <atomic>

static_assert((kServeQueueCapacity & (kServeQueueCapacity - 1)) == 0, "a power of two");

static unsigned char g_ring[kServeQueueCapacity];
static std::atomic<uint32_t> g_head{0}; // next byte to read
static std::atomic<uint32_t> g_tail{0}; // next byte to write
static std::atomic<uint32_t> g_dropped{0};

static void CopyIn(uint32_t at, const unsigned char *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        g_ring[(at + i) & (kServeQueueCapacity - 1)] = bytes[i];
}

static void CopyOut(uint32_t at, unsigned char *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        bytes[i] = g_ring[(at + i) & (kServeQueueCapacity - 1)];
}

bool ServeQueuePush(const unsigned char *frame, int32_t n)
{
    if (n <= 0)
        return false;
    uint32_t tail = g_tail.load(std::memory_order_relaxed);
    uint32_t used = tail - g_head.load(std::memory_order_acquire);
    if (uint64_t(used) + 4 + uint32_t(n) > kServeQueueCapacity) {
        g_dropped.fetch_add(1);
        return false;
    }
    unsigned char prefix[4] = {(unsigned char)(n & 0xFF), (unsigned char)((n >> 8) & 0xFF),
                               (unsigned char)((n >> 16) & 0xFF), (unsigned char)(n >> 24)};
    CopyIn(tail, prefix, 4);
    CopyIn(tail + 4, frame, uint32_t(n));
    g_tail.store(tail + 4 + uint32_t(n), std::memory_order_release);
    return true;
}

int32_t ServeQueuePop(unsigned char *out, int32_t capacity)
{
    uint32_t head = g_head.load(std::memory_order_relaxed);
    if (g_tail.load(std::memory_order_acquire) == head)
        return 0;
    unsigned char prefix[4];
    CopyOut(head, prefix, 4);
    uint32_t n = uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 |
                 uint32_t(prefix[3]) << 24;
    int32_t result = -1;
    if (n <= uint32_t(capacity)) {
        CopyOut(head + 4, out, n);
        result = int32_t(n);
    }
    g_head.store(head + 4 + n, std::memory_order_release);
    return result;
}

void ServeQueueDiscard() { g_head.store(g_tail.load(std::memory_order_acquire)); }

uint32_t ServeQueueDropped() { return g_dropped.load(); }
