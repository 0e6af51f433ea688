// HEX -> flat image as the user runs it: `programmer generate` of an Intel HEX file holding
// 8 MB of data (an after-build image, so the output is the flat image itself) against
// `objcopy -I ihex -O binary` of the same file, both whole processes, best of several
// alternating rounds each, reported as a time ratio. The outputs must be byte-identical.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "benchprocess.h"
#include "fileoperate/imagerecords.h"
#include "tests/link/imagesample.h"

namespace {

constexpr unsigned int kLoad = 0x01000000;
constexpr unsigned int kDataBytes = 8u << 20;

// The after-build sample with a few runs of erased flash (0xFF) the HEX file leaves out,
// as linkers do between sections; the trailer's checksum follows the changed body.
Bytes imageWithGaps()
{
    Bytes image = afterBuildSample(kLoad, kDataBytes, "bench");
    const unsigned int body = kDataBytes - imagelayout::trailer::SIZE;
    std::mt19937 rng(7);
    for (int g = 0; g < 64; ++g) {
        const unsigned int at = (rng() % (body / 16 - 128)) * 16;
        std::memset(&image[at], 0xFF, 16 * (1 + rng() % 64));
    }
    tagImgInfo r = imagelayout::decodeImgInfo(&image[body + imagelayout::trailer::OFF_RECORD], false);
    r.check_sum = 0;
    for (unsigned int i = 0; i < body; ++i)
        r.check_sum += image[i];
    imagelayout::encodeTrailer(r, 0x11223344, &image[body]);
    return image;
}

// Intel HEX text of the image at kLoad: 16-byte records, an extended linear address record
// at each 64 KB step, no record for an erased 16-byte run, an end record.
QByteArray toHex(const Bytes& image)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(int(image.size() * 3));
    auto put = [&](const uint8_t* b, int n) {
        text.append(':');
        uint8_t sum = 0;
        for (int i = 0; i < n; ++i) {
            text.append(digits[b[i] >> 4]);
            text.append(digits[b[i] & 15]);
            sum = uint8_t(sum + b[i]);
        }
        const uint8_t c = uint8_t(0x100 - sum);
        text.append(digits[c >> 4]);
        text.append(digits[c & 15]);
        text.append("\r\n");
    };
    uint32_t upper = 0xFFFFFFFF;
    static const uint8_t erased[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (size_t off = 0; off < image.size(); off += 16) {
        const uint32_t addr = kLoad + uint32_t(off);
        const int n = int(std::min<size_t>(16, image.size() - off));
        // The first and last records stay, so both tools see the same extent.
        if (n == 16 && off != 0 && off + 16 < image.size() && std::memcmp(&image[off], erased, 16) == 0)
            continue;
        if ((addr >> 16) != upper) {
            upper = addr >> 16;
            const uint8_t rec[6] = {2, 0, 0, 4, uint8_t(upper >> 8), uint8_t(upper)};
            put(rec, 6);
        }
        uint8_t rec[20] = {uint8_t(n), uint8_t(addr >> 8), uint8_t(addr), 0};
        std::memcpy(rec + 4, &image[off], size_t(n));
        put(rec, 4 + n);
    }
    text.append(":00000001FF\r\n");
    return text;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int fail(const char* what)
{
    std::fprintf(stderr, "hex_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail("no working folder");
    const std::string folder = dir.path().toStdString();
    const Bytes image = imageWithGaps();
    {
        QFile f(dir.filePath("bench.hex"));
        const QByteArray text = toHex(image);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return fail("cannot write the HEX file");
    }

    // Flash of 16 MB from the load address, product type 0.
    const std::vector<std::string> generate = {PROGRAMMER_PATH, "generate", "bench.hex", "out.bin",
                                               "0x01000000", "16384", "0"};
    const std::vector<std::string> objcopy = {"/usr/bin/objcopy", "-I", "ihex", "-O", "binary",
                                              "--gap-fill", "0xFF", "bench.hex", "ref.bin"};
    double ours = 1e9, theirs = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const ProcessRun g = runProcess(generate, folder);
        if (g.exitCode != 0 || g.out.find("generate success.") == std::string::npos)
            return fail("programmer generate failed");
        const ProcessRun o = runProcess(objcopy, folder);
        if (o.exitCode != 0)
            return fail("objcopy failed");
        ours = std::min(ours, g.seconds);
        theirs = std::min(theirs, o.seconds);
    }
    // Same bytes, or the figure means nothing.
    const QByteArray out = readAll(dir.filePath("out.bin"));
    if (out != readAll(dir.filePath("ref.bin")) ||
        out != QByteArray::fromRawData(reinterpret_cast<const char*>(image.data()), int(image.size())))
        return fail("generate's flat image differs from objcopy's or from the image");
    const double ratio = ours / theirs;
    std::printf("ROW\tprogrammer generate, 8 MB HEX data, time vs objcopy\t%.2fx\t<= 1.00x\t%s\n", ratio,
                ratio <= 1.0 ? "met" : "NOT met");
    std::printf("ROW\t  generate and objcopy, whole process (best of %d)\t%.0f/%.0f ms\t-\t-\n", rounds,
                ours * 1e3, theirs * 1e3);
    return 0;
}
