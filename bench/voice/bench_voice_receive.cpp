// The receive path of one socket wake-up: 50 suffix-mode packets of 160-byte
// payloads handled after the read (discovery test, RTP test, open into the
// batch), side by side with 50 bare secret-box opens of the same boxes.
// Goals: within 1.3 times the bare opens, and no allocation after the first
// batch (counted through the sanitizer runtime; reported unavailable without).
#include "bench_main.h"
#include "support/AllocCounter.h"

#include "voice/DisVoiceTransport.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <vector>

namespace bench_voice_receive {
namespace {

using namespace DisClientImpl;

namespace {

constexpr int Packets = 50;
constexpr int PayloadSize = 160;

// Each packet is 12 header bytes, a box of 16 MAC bytes plus 160 of ciphertext, then the 24-byte
// nonce: 212 bytes in all. All 50 share the one key.
struct Boxes {
    unsigned char key[crypto_secretbox_KEYBYTES];
    std::vector<std::vector<unsigned char>> packets; // header, box, nonce
};

const Boxes& boxes()
{
    // Built once, on the first call, so both benchmarks open the same packets and the cost of
    // sealing them stays out of the timed loops.
    static const Boxes b = [] {
        Boxes out;
        if (sodium_init() < 0)
            std::abort();
        randombytes_buf(out.key, sizeof out.key);
        for (int i = 0; i < Packets; ++i) {
            std::vector<unsigned char> p(12 + crypto_secretbox_MACBYTES + PayloadSize + crypto_secretbox_NONCEBYTES);
            // Read as an RTP header, 0x80 is version 2 with no padding, extension or CSRC entries,
            // so the header ends at byte 12, where the box starts.
            p[0] = 0x80;
            p[1] = 0x78;
            p[2] = 0;
            // The low byte of the sequence number; i stays below 50, so the high byte can stay 0.
            p[3] = static_cast<unsigned char>(i);
            p[11] = 7;
            unsigned char payload[PayloadSize];
            randombytes_buf(payload, sizeof payload);
            unsigned char* nonce = p.data() + p.size() - crypto_secretbox_NONCEBYTES;
            randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
            // Writes the MAC and ciphertext, 176 bytes from offset 12, ending at offset 188 where
            // the nonce begins.
            crypto_secretbox_easy(p.data() + 12, payload, PayloadSize, nonce, out.key);
            out.packets.push_back(std::move(p));
        }
        return out;
    }();
    return b;
}

void BM_ReceiveBatch(benchmark::State& state)
{
    const Boxes& b = boxes();
    VoiceDatasAccum accum;
    QString address;
    unsigned short port = 0;
    const auto batch = [&] {
        // Without this the datagrams of earlier batches would pile up and the count of 50 tested
        // below would not describe one batch.
        accum.clear();
        for (const auto& p : b.packets)
            handleServerDatagram(&accum, VoiceEncMode_XSalsa20Poly1305Suffix, b.key, false,
                reinterpret_cast<const char*>(p.data()), (unsigned long)p.size(), &address, &port);
    };
    // This uncounted batch lets the buffers grow to their working size and proves that all 50
    // packets open; otherwise the loop could time quick rejections.
    batch();
    if (accum.datagrams.size() != size_t(Packets)) {
        state.SkipWithError("the packets did not open");
        return;
    }
    AllocCounter::start();
    for (auto _ : state) {
        batch();
        // Makes the results count as used, so the optimizer cannot drop the work being timed.
        benchmark::DoNotOptimize(accum.datagrams.data());
        benchmark::ClobberMemory();
    }
    const int64_t allocations = AllocCounter::stop();
    state.counters["allocations"] = double(allocations);
    if (allocations > 0)
        state.SkipWithError("the receive path allocated after the first batch");
}

void BM_BareOpens(benchmark::State& state)
{
    const Boxes& b = boxes();
    unsigned char out[PayloadSize];
    for (auto _ : state) {
        for (const auto& p : b.packets) {
            const unsigned char* nonce = p.data() + p.size() - crypto_secretbox_NONCEBYTES;
            const int rc = crypto_secretbox_open_easy(out, p.data() + 12, crypto_secretbox_MACBYTES + PayloadSize,
                nonce, b.key);
            benchmark::DoNotOptimize(rc);
            benchmark::DoNotOptimize(out);
        }
    }
}

BENCHMARK(BM_ReceiveBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOpens)->Unit(benchmark::kMicrosecond);

// The goal ratio and whether allocations could be counted.
void printGoals(const MoxBenchReporter& r)
{
    const double path = r.medianRealTime("BM_ReceiveBatch");
    const double bare = r.medianRealTime("BM_BareOpens");
    // A median of zero or less gives no usable ratio, so neither goal is printed.
    if (path <= 0 || bare <= 0)
        return;
    // With medians of 60 and 50 microseconds this prints 1.20x, which meets the goal.
    std::printf("Receive batch costs %.2fx the bare opens (goal: at most 1.3x)\n", path / bare);
    std::printf("Allocations after the first batch: %s\n",
        AllocCounter::available() ? "counted (see the allocations counter; goal: 0)" : "unavailable");
}

}

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_voice_receive
