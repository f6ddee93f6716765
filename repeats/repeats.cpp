// Repairs of repeated characters and repeated phrases.
#include "repeats/repeats.h"

int32_t RepairRepeatedCharacters(char16_t *, int32_t length) { return length; }

int32_t RepairRepeatedPhrases(char16_t *, int32_t length) { return length; }
