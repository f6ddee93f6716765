// The WebSocket server inside nubrik.dll (serve/server_win32.cpp): its
// state for the settings dialog.
#ifndef NUBRIK_SERVE_SERVER_H
#define NUBRIK_SERVE_SERVER_H

#include <cstdint>

// A line for the dialog: off, listening (its address and clients), its
// port in use, or failed. capacity includes the NUL; the text is cut to fit.
enum { kServeStatusCapacity = 128 };
void ServeStatusText(wchar_t *out, int32_t capacity);

#endif
