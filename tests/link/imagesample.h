#ifndef TARVEX_TESTS_LINK_IMAGESAMPLE_H
#define TARVEX_TESTS_LINK_IMAGESAMPLE_H

// An after-build image as the converter writes it, for the link tests of
// every transport.

#include "linktestutil.h"

#include "fileoperate/imagerecords.h"

#include <algorithm>
#include <cstring>

// `size` bytes: a patterned body, then the 48-byte trailer describing it.
inline Bytes afterBuildSample(unsigned int loadAddr, unsigned int size, const char* comment = "app")
{
    const unsigned int body = size - imagelayout::trailer::SIZE;
    Bytes image(size, 0);
    unsigned int sum = 0;
    for (unsigned int i = 0; i < body; ++i) {
        image[i] = static_cast<unsigned char>((i * 31 + 7) ^ (i >> 8));
        sum += image[i];
    }
    tagImgInfo r{};
    r.pattern = imagelayout::img::PATTERN;
    r.version = imagelayout::img::VERSION;
    r.bin_size = body;
    r.check_sum = sum;
    r.load_addr = loadAddr;
    r.run_addr = loadAddr + 0x100;
    r.spi_access_mode = imagelayout::img::SPI_ACCESS_MODE;
    r.boot_config = imagelayout::img::BOOT_CONFIG_BASE;
    std::memcpy(r.comments, comment, std::min(std::strlen(comment), sizeof(r.comments)));
    imagelayout::encodeTrailer(r, 0x11223344, &image[body]);
    return image;
}

#endif
