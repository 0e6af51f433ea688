// The product.json sealkit reads: any bytes through its reader into the encryptor's settings.
#include "fuzzsupport.h"
#include "sealkit/encrypt.h"
#include "sealkit/encryptsignserver.h"

TARVEX_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::scratchDir() + "/product.json";
    if (!fuzzsupport::writeFile(path, data, size))
        abort();
    // One encryptor for the run: building one seeds a random generator, which would
    // dominate the run; the reader only overwrites its product settings.
    static CEncrypt encrypt;
    static encryptSignServer server;
    server.prcProductInfo(encrypt, path);
    return 0;
}
