// nubrik-check's files and standard streams on Linux and other POSIX
// systems: paths and text are UTF-8 there already.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "check/check.h"
#include "platform/platform.h"
#include "text/units.h"
#include "text/utf8.h"

// The rules' time budget runs on the system's monotonic clock, as in the DLL.
int64_t PlatformMicroseconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void *CheckFileOpen(const char *path)
{
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    struct stat status = {};
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

int32_t CheckFileRead(void *file, unsigned char *bytes, int32_t capacity)
{
    return int32_t(std::fread(bytes, 1, size_t(capacity), static_cast<FILE *>(file)));
}

bool CheckFileRewind(void *file) { return std::fseek(static_cast<FILE *>(file), 0, SEEK_SET) == 0; }

void CheckFileClose(void *file) { std::fclose(static_cast<FILE *>(file)); }

bool CheckStdinIsConsole() { return false; }

int32_t CheckStdinReadConsole(char16_t *, int32_t) { return 0; }

int32_t CheckStdinReadBytes(unsigned char *bytes, int32_t capacity)
{
    ssize_t got = read(STDIN_FILENO, bytes, size_t(capacity));
    return got > 0 ? int32_t(got) : 0;
}

void CheckWrite(int stream, const char16_t *units, int32_t n)
{
    static unsigned char bytes[4096];
    int fd = stream == kCheckOut ? STDOUT_FILENO : STDERR_FILENO;
    // In slices that never end inside a surrogate pair.
    for (int32_t at = 0; at < n;) {
        int32_t slice = n - at < 1024 ? n - at : 1024;
        if (slice == 1024 && IsHighSurrogate(units[at + slice - 1]))
            slice--;
        int32_t length = Utf8EncodeUnits(units + at, slice, bytes, int32_t(sizeof bytes));
        for (int32_t done = 0; done < length;) {
            ssize_t wrote = write(fd, bytes + done, size_t(length - done));
            if (wrote <= 0)
                return;
            done += int32_t(wrote);
        }
        at += slice;
    }
}

int32_t CheckCurrentFolder(char16_t *units, int32_t capacity)
{
    static char path[4096];
    if (capacity <= 0 || getcwd(path, sizeof path - 1) == nullptr)
        return 0;
    int32_t n = int32_t(std::strlen(path));
    if (n == 0 || path[n - 1] != '/')
        path[n++] = '/';
    int32_t w = Utf8DecodeUnits(reinterpret_cast<const unsigned char *>(path), n, units,
                                capacity - 1, nullptr);
    if (w == capacity - 1)
        w = 0;
    units[w] = 0;
    return w;
}

int main(int argc, char **argv) { return CheckMain(argc, argv); }
