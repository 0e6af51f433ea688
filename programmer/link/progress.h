#ifndef TARVEX_LINK_PROGRESS_H
#define TARVEX_LINK_PROGRESS_H

#include <cstdint>
#include <iostream>

// The whole-number percentage line long transfers write to standard output.
// 64-bit so that done x 100 cannot wrap on large counts. No flush per line: a
// download writes a thousand of them; a terminal still shows each line as it
// ends, and into a pipe or file they go in blocks (and at exit).
inline void printProgress(std::uint64_t done, std::uint64_t total)
{
    std::cout << done * 100 / total << "%\n";
}

#endif
