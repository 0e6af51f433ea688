// PRESENT-128 throughput in the counter mode the ECIES step runs (one cipher
// block per 4-byte word), in MB/s of plaintext: the counter "MB" is shown
// per second (10^6 bytes).
#include <vector>

#include <benchmark/benchmark.h>

#include "fwcrypto/ecies.h"
#include "fwcrypto/present128.h"

namespace {

void reportMBps(benchmark::State& state, size_t bytesPerIteration)
{
    const double bytes = double(state.iterations()) * double(bytesPerIteration);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_Present128Ctr(benchmark::State& state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> key(16), in(len), out(len);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i * 17 + 1);
    for (size_t i = 0; i < len; ++i)
        in[i] = static_cast<unsigned char>(i);
    fwcrypto::Present128Key rk;
    fwcrypto::present128ExpandKey(key.data(), &rk);
    for (auto _ : state) {
        fwcrypto::present128CtrXor(rk, 0x1000, 0, in.data(), out.data(), len);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportMBps(state, len);
}
BENCHMARK(BM_Present128Ctr)->Arg(4096)->Arg(1 << 20);

// The one-block entry point, key schedule included, 8 bytes per call.
void BM_Present128Encrypt64(benchmark::State& state)
{
    unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char block[8] = {0};
    for (auto _ : state) {
        Present128_Encrypt64(key, block, block);
        benchmark::DoNotOptimize(block);
    }
    reportMBps(state, sizeof(block));
}
BENCHMARK(BM_Present128Encrypt64);

} // namespace
