// The product-arguments file mintkey reads: any bytes through the reader and the rule check.
#include "fuzzsupport.h"
#include "mintkey/product_args.h"

TARVEX_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::scratchDir() + "/product_args.json";
    if (!fuzzsupport::writeFile(path, data, size))
        abort();
    tagProductArgs args;
    if (parseProductArguments(path, args))
        checkProductArguments(args);
    return 0;
}
