// A short client session against "programmer thriftserver": connects the chip over the
// serial link (with reset and stub start), downloads a firmware image, dumps the flash it
// went to, compares the dump with the image and asks the server to quit. One line per step;
// exit status 0 only when every step succeeded.
//   rpc_session PORT SERIAL_DEVICE FIRMWARE DUMP_ADDRESS(hex) DUMP_OUTPUT [BAUD]
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TarvexServices.h"
#include "servicelimits.h"

using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TSocket;

namespace {

std::vector<char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool report(const char* what, bool ok)
{
    std::printf("rpc: %-48s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 8 || argc > 9) {
        std::fprintf(stderr,
                     "usage: %s PORT SERIAL_DEVICE FIRMWARE DUMP_ADDRESS(hex) DUMP_OUTPUT PRODUCT_TYPE FLASH_START(hex) [BAUD]\n"
                     "(the chip's flash: 1024 KB from FLASH_START)\n",
                     argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string device = argv[2], firmware = argv[3], dumpPath = argv[5];
    const long address = std::strtol(argv[4], nullptr, 16);
    const int productType = std::atoi(argv[6]);
    const long long flashStart = std::strtoll(argv[7], nullptr, 16);
    const int baud = argc == 9 ? std::atoi(argv[8]) : 115200;

    auto socket = std::make_shared<TSocket>("127.0.0.1", port);
    auto transport = std::make_shared<TBufferedTransport>(socket);
    TarvexServicesClient client(makeServiceProtocolFactory()->getProtocol(transport));
    try {
        transport->open();
        ChipInfo info;
        client.getInfo(info);
        std::printf("rpc: server version %d.%d.%d\n", info.majorVersion, info.minorVersion, info.buildNumber);

        // The chip description comes first: it picks the stub and the converters.
        client.setFlashSize(flashStart, 1024, static_cast<int16_t>(productType));
        std::printf("rpc: setFlashSize(0x%08llX, 1024 KB, product type %d)\n", flashStart, productType);

        ConnPara para;
        para.__set_port(device);
        para.__set_baudate(baud);
        para.__set_parity(0);
        para.__set_dataBits(8);
        para.__set_stopBits(1);
        para.__set_FlowControl(0);
        if (!report("connect over the serial link (reset, stub start)", client.connect(ConnType::UART, para)))
            return 1;
        bool ok = report("downloadFirmware", client.downloadFirmware(firmware));
        const std::vector<char> image = readAll(firmware);
        if (ok)
            ok = report("dumpFlash of the image's bytes",
                        client.dumpFlash(static_cast<int32_t>(address), static_cast<int32_t>(image.size()),
                                         FlashType::internal, dumpPath));
        if (ok)
            ok = report("dump equals the downloaded image", !image.empty() && readAll(dumpPath) == image);
        report("disconnect", client.disconnect(ConnType::UART));
        // The server ends its process on quit; the call gets no answer.
        try {
            client.send_quit();
            transport->flush();
        } catch (const apache::thrift::TException&) {
        }
        std::printf("rpc: quit sent\n");
        return ok ? 0 : 1;
    } catch (const apache::thrift::TException& e) {
        std::printf("rpc: session failed: %s\n", e.what());
        return 1;
    }
}
