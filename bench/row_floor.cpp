// The floor of a one-thread batch step: the time of streaming its output rows alone.
//
// Copies ready rows, as a step writes them (batch/row_stream.h, one stream per output), from the
// cache to arrays of 4096 rows that start 16 bytes into a cache line as numpy's do; nothing is
// computed. Rows of the float32 loop of bench/batch.py (an observation of 8,960 bytes, a packed
// mask of 544 and a move row of 256 ints), of its float16 loop (4,480 and 544), and of the
// float32 observation alone. Prints min / median / max over the rounds, in ns per game: a step on
// one thread cannot make more plies per second than 1e9 over that.
//
// Usage: quelmora_row_floor [rounds=30]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "batch/row_stream.h"

namespace {

constexpr std::size_t kGames = 4096;

struct Output {
    std::size_t row;              // bytes
    std::vector<unsigned char> memory;
    unsigned char* at() { return memory.data() + (16 + 64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64) % 64; }
};

double round_ns(std::vector<Output>& outputs, unsigned char* source) {
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<quelmora::batch::RowStream> streams(outputs.size());
        for (std::size_t i = 0; i < kGames; ++i) {
            ++source[i % 64];  // a row of new bytes each game
            for (std::size_t k = 0; k < outputs.size(); ++k)
                streams[k].write(outputs[k].at() + i * outputs[k].row, source, outputs[k].row);
        }
    }
    quelmora::batch::stream_fence();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kGames;
}

void measure(const char* name, std::vector<std::size_t> rows, int rounds) {
    std::vector<Output> outputs;
    for (std::size_t row : rows) outputs.push_back({row, std::vector<unsigned char>(kGames * row + 128)});
    alignas(64) static unsigned char source[8960];
    std::memset(source, 1, sizeof source);
    std::vector<double> ns;
    for (int r = 0; r < rounds; ++r) ns.push_back(round_ns(outputs, source));
    std::sort(ns.begin(), ns.end());
    std::printf("%-40s %8.0f %8.0f %8.0f\n", name, ns.front(), ns[ns.size() / 2], ns.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    std::printf("%-40s %8s %8s %8s\n", "rows streamed, ns per game", "min", "median", "max");
    measure("float32 + packed + moves (10,528 B)", {8960, 544, 1024}, rounds);
    measure("float16 + packed (5,024 B)", {4480, 544}, rounds);
    measure("float32 observation alone (8,960 B)", {8960}, rounds);
}
