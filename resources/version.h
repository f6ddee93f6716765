// The version of nubrik: the one place it is written. nubrik.rc builds its
// version resource from it, and scripts/dist reads it for the zip's name.
#ifndef NUBRIK_VERSION_H
#define NUBRIK_VERSION_H

#define NUBRIK_VERSION_BINARY 0, 1, 45, 0

// "0, 1, 45, 0": the same numbers as the resource's version strings.
#define NUBRIK_VERSION_TEXT(...) #__VA_ARGS__
#define NUBRIK_VERSION_QUOTE(numbers) NUBRIK_VERSION_TEXT(numbers)
#define NUBRIK_VERSION_STRING NUBRIK_VERSION_QUOTE(NUBRIK_VERSION_BINARY)

#endif
