// The WHATWG UTF-8 decoder's step (Encoding Standard, "UTF-8 decoder").
#include "text/utf8.h"

int32_t Utf8Step(Utf8State *state, uint8_t byte)
{
    if (state->needed == 0) {
        if (byte <= 0x7F)
            return byte;
        if (byte >= 0xC2 && byte <= 0xDF) {
            state->needed = 1;
            state->code_point = byte & 0x1Fu;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            if (byte == 0xE0)
                state->lower = 0xA0;
            if (byte == 0xED)
                state->upper = 0x9F; // no surrogates
            state->needed = 2;
            state->code_point = byte & 0x0Fu;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            if (byte == 0xF0)
                state->lower = 0x90;
            if (byte == 0xF4)
                state->upper = 0x8F; // nothing above U+10FFFF
            state->needed = 3;
            state->code_point = byte & 0x07u;
        } else {
            return kUtf8Error;
        }
        return kUtf8More;
    }
    if (byte < state->lower || byte > state->upper) {
        Utf8Reset(state);
        return kUtf8ErrorAgain;
    }
    state->lower = 0x80;
    state->upper = 0xBF;
    state->code_point = state->code_point << 6 | (byte & 0x3Fu);
    if (--state->needed > 0)
        return kUtf8More;
    int32_t code_point = int32_t(state->code_point);
    state->code_point = 0;
    return code_point;
}

bool Utf8Valid(const unsigned char *bytes, int32_t n)
{
    Utf8State state;
    Utf8Reset(&state);
    for (int32_t i = 0; i < n; i++)
        if (Utf8Step(&state, bytes[i]) < kUtf8More)
            return false;
    return Utf8AtBoundary(&state);
}
