// Requests to the RPC service as the program serves it: any bytes read as a stream of
// binary-protocol calls through the generated processor into the device handler, with a
// simulated chip behind the stand-in probe library, connected and its DFU stub started
// before the calls, so that they reach the chip through the command layer.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "ServiceHandler.h"
#include "chip/chip.h"
#include "jlink/simprobe.h"
#include "link/sleeper.h"
#include "rpcsupport.h"

namespace {

namespace fs = std::filesystem;

// Where a client's files go, emptied before every input.
const std::string& clientDir()
{
    static const std::string dir = fuzzsupport::scratchDir() + "/client";
    return dir;
}

// The device handler; the Bluetooth download's file is a client path too.
class FuzzHandler : public rpcsupport::JailedHandler<TarvexServicesHandler> {
public:
    FuzzHandler() : JailedHandler(clientDir()) {}
    bool downloadBTFlash(const btConfigInfo& config) override
    {
        btConfigInfo jailed = config;
        jailed.downloadPath = jail(config.downloadPath);
        return TarvexServicesHandler::downloadBTFlash(jailed);
    }
};

// One scenario for the whole run: the family with the most to reach (the 4 KB frames and
// the Bluetooth core's flash) and the flash window a client selects for it. Calls may
// still select another family, whose link then meets the wrong chip.
constexpr int kFamily = CHIP_TARVEX2BT;
constexpr int64_t kFlashStart = 0x00200000;
constexpr int32_t kFlashKB = 1024;
// Rebuilding the chip maps and fills megabytes, which would dominate the run; in between,
// the chip is put back as it was built. A fresh probe now and then drops what the
// stand-in keeps of past downloads.
constexpr unsigned kInputsPerProbe = 256;

// The chip as built, put back before every input so that each input replays alike.
struct Pristine {
    std::vector<uint8_t> flash, external, bt, otp;
    std::array<uint8_t, sim::kEfuseSize> efuse{};
    uint64_t changes = 0;

    void take(sim::Chip& chip)
    {
        flash = chip.flash();
        external = chip.externalFlash();
        bt = chip.btFlash();
        otp = chip.otp();
        efuse = chip.efuse();
        changes = chip.persistentChanges();
    }
    void restore(sim::Chip& chip) const
    {
        if (chip.persistentChanges() != changes) {
            chip.flash() = flash;
            chip.externalFlash() = external;
            chip.btFlash() = bt;
            chip.otp() = otp;
            chip.efuse() = efuse;
        }
        const sim::Profile& p = *chip.profile();
        for (std::size_t i = 0; i < p.ramCount; ++i) {
            static std::vector<uint8_t> zero;
            zero.assign(p.ram[i].size, 0);
            chip.loadRam(p.ram[i].start, zero.data(), zero.size());
        }
        chip.pinReset();
        chip.clearRequests();
    }
};

void freshProbe()
{
    simprobe::Scenario scenario;
    scenario.family = kFamily;
    simprobe::configure(scenario);
}

void emptyClientDir()
{
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(clientDir(), ec))
        fs::remove_all(e.path(), ec);
}

// The DFU stubs are looked up under the working directory.
class InScratchDir {
public:
    InScratchDir() : m_previous(fs::current_path())
    {
        if (chdir(fuzzsupport::scratchDir().c_str()) != 0)
            abort();
    }
    ~InScratchDir()
    {
        if (chdir(m_previous.c_str()) != 0)
            abort();
    }

private:
    fs::path m_previous;
};

Pristine g_pristine;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietLogs();
    rpcsupport::silenceLibrary();
    // Downloads print their progress on standard output, a flushed line per step.
    std::cout.setstate(std::ios::badbit);
    // The stub start, retries, erase waits and polls run in no time.
    setSleeper([](unsigned int) {});
    std::error_code ec;
    fs::copy(TARVEX_STUB_DIR, fuzzsupport::scratchDir(), fs::copy_options::recursive, ec);
    fs::create_directory(clientDir(), ec);
    if (ec)
        abort();
    freshProbe();
    g_pristine.take(*simprobe::chip());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned inputs = 0;
    if (++inputs % kInputsPerProbe == 0)
        freshProbe();
    // The chip's contents and registers, the chip description and the client's files as
    // at the start of the run.
    g_pristine.restore(*simprobe::chip());
    simprobe::clearEvents();
    fuzzsupport::selectProduct(0);
    InScratchDir inScratch;
    emptyClientDir();

    // A fresh handler (as after a restart of the server), connected as a client would.
    auto handler = std::make_shared<FuzzHandler>();
    handler->setFlashSize(kFlashStart, kFlashKB, static_cast<int16_t>(kFamily));
    ConnPara para;
    para.speed = 4000;
    if (!handler->connect(ConnType::SWD, para))
        abort();  // the simulated chip must come up; otherwise the run fuzzes nothing
    TarvexServicesProcessor processor(handler);
    rpcsupport::serveCalls(processor, data, size);
    return 0;
}
