#ifndef TARVEX_LINK_PROGRESS_H
#define TARVEX_LINK_PROGRESS_H

#include <cstdint>
#include <iostream>

// The whole-number percentage line long transfers write to standard output.
// 64-bit so that done x 100 cannot wrap on large counts.
inline void printProgress(std::uint64_t done, std::uint64_t total)
{
    std::cout << done * 100 / total << "%" << std::endl;
}

#endif
