// The hand-over of text frames from the worker to the server thread: a
// bounded ring of bytes with one writer and one reader, neither of which
// ever waits for the other. A frame that does not fit is dropped.
#ifndef NUBRIK_SERVE_QUEUE_H
#define NUBRIK_SERVE_QUEUE_H

#include <cstdint>

// Room for about 27 of the longest frames, hundreds of ordinary ones: the
// server thread empties it within milliseconds of each push.
enum { kServeQueueCapacity = 1 << 18 };

// The writer's side (the worker): true when the frame was queued whole.
bool ServeQueuePush(const unsigned char *frame, int32_t n);

// The reader's side (the server thread): the next frame's length, or 0
// when the queue is empty; the frame is copied into out when it fits
// capacity, and dropped otherwise (-1 is returned).
int32_t ServeQueuePop(unsigned char *out, int32_t capacity);

// The reader forgets every frame queued so far. Only the reader calls it.
void ServeQueueDiscard();

// Frames dropped because the queue was full, since the library loaded.
uint32_t ServeQueueDropped();

#endif
