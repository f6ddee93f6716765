// A nubrik.cfg held in memory, for the tests, fuzzers and benchmarks: the
// reader and rewinder that StripListLoadFrom (config/config.h) takes.
#ifndef NUBRIK_TESTS_MEMORY_FILE_H
#define NUBRIK_TESTS_MEMORY_FILE_H

#include <cstdint>
#include <cstring>
#include <string>

#include "config/config.h"

// The file's bytes are not owned: they must outlive the load. Each read
// hands out at most read_size bytes; at the end a read returns error (0,
// or -1 for a read error) and marks the file ended until a rewind. What a
// load did that no reader must see is counted for the caller to check.
struct MemoryFile {
    const char *bytes = nullptr;
    size_t size = 0; // readable bytes
    size_t position = 0;
    size_t read_size = SIZE_MAX;
    int32_t error = 0;
    bool ended = false;
    int32_t rewinds = 0;
    int32_t reads_after_end = 0; // reads after the end was reported, before a rewind
    int32_t bad_reads = 0;       // reads of fewer than 1 or more than 4096 bytes
};

inline MemoryFile MemoryFileOf(const std::string &bytes, size_t read_size = SIZE_MAX)
{
    MemoryFile file;
    file.bytes = bytes.data();
    file.size = bytes.size();
    file.read_size = read_size;
    return file;
}

inline int32_t ReadMemory(void *context, unsigned char *out, int32_t capacity)
{
    MemoryFile *file = static_cast<MemoryFile *>(context);
    if (capacity < 1 || capacity > 4096)
        file->bad_reads++;
    if (file->ended)
        file->reads_after_end++;
    size_t n = file->size - file->position;
    if (n == 0) {
        file->ended = true;
        return file->error;
    }
    if (n > file->read_size)
        n = file->read_size;
    if (capacity < 0)
        capacity = 0;
    if (n > size_t(capacity))
        n = size_t(capacity);
    std::memcpy(out, file->bytes + file->position, n);
    file->position += n;
    return int32_t(n);
}

inline bool RewindMemory(void *context)
{
    MemoryFile *file = static_cast<MemoryFile *>(context);
    file->rewinds++;
    file->position = 0;
    file->ended = false;
    return true;
}

// Loads the record from bytes, read_size bytes per read at most.
inline void LoadFromMemory(const std::string &bytes, size_t read_size = SIZE_MAX)
{
    MemoryFile file = MemoryFileOf(bytes, read_size);
    StripListLoadFrom(ReadMemory, RewindMemory, &file);
}

#endif
