// The floor of a batch step: the time of streaming its output rows alone.
//
// Copies ready rows, as a step writes them (batch/row_stream.h, one stream per output), from the
// cache to arrays of 4096 rows that start 16 bytes into a cache line as numpy's do; nothing is
// computed. Rows of the float32 loop of bench/batch.py (an observation of 8,960 bytes, a packed
// mask of 544 and a move row of 256 ints), of its float16 loop (4,480 and 544), of its compact
// loop (200, 544 and 1,024), and of the float32 observation alone. With several threads the games are shared out as a step shares
// them, each thread streaming its own games' rows, and a round ends when the last thread is done.
// Prints min / median / max over the rounds, in ns per game of the whole batch: a step on that
// many threads cannot make more plies per second than 1e9 over that.
//
// Usage: quelmora_row_floor [rounds=30] [threads=1]

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "batch/row_stream.h"

namespace {

constexpr std::size_t kGames = 4096;

struct Output {
    std::size_t row;  // bytes
    std::vector<unsigned char> memory;
    unsigned char* at() {
        return memory.data() + (16 + 64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64) % 64;
    }
};

// Streams the rows of games [begin, end) of every output, from a row of the thread's own.
void stream_games(std::vector<Output>& outputs, std::size_t begin, std::size_t end) {
    alignas(64) unsigned char source[8960];
    std::memset(source, 1, sizeof source);
    {
        std::vector<quelmora::batch::RowStream> streams(outputs.size());
        for (std::size_t i = begin; i < end; ++i) {
            ++source[i % 64];  // a row of new bytes each game
            for (std::size_t k = 0; k < outputs.size(); ++k)
                streams[k].write(outputs[k].at() + i * outputs[k].row, source, outputs[k].row);
        }
    }
    quelmora::batch::stream_fence();
}

void measure(const char* name, std::vector<std::size_t> rows, int rounds, int threads) {
    std::vector<Output> outputs;
    for (std::size_t row : rows) outputs.push_back({row, std::vector<unsigned char>(kGames * row + 128)});
    auto share = [&](int t) { return std::pair{kGames * t / threads, kGames * (t + 1) / threads}; };
    // Every round starts and ends at the barrier, where the calling thread (share 0) reads the clock.
    std::barrier sync(threads);
    std::vector<std::jthread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([&, t] {
            const auto [begin, end] = share(t);
            for (int r = 0; r < rounds; ++r) {
                sync.arrive_and_wait();
                stream_games(outputs, begin, end);
                sync.arrive_and_wait();
            }
        });
    std::vector<double> ns;
    for (int r = 0; r < rounds; ++r) {
        sync.arrive_and_wait();
        const auto start = std::chrono::steady_clock::now();
        stream_games(outputs, share(0).first, share(0).second);
        sync.arrive_and_wait();
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                     kGames);
    }
    std::sort(ns.begin(), ns.end());
    std::printf("%-40s %8.0f %8.0f %8.0f\n", name, ns.front(), ns[ns.size() / 2], ns.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int threads = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 256) : 1;
    std::printf("%-40s %8s %8s %8s\n",
                threads == 1 ? "rows streamed, ns per game" : "rows streamed, ns per game of all", "min", "median",
                "max");
    if (threads > 1) std::printf("(%d threads)\n", threads);
    measure("float32 + packed + moves (10,528 B)", {8960, 544, 1024}, rounds, threads);
    measure("float16 + packed (5,024 B)", {4480, 544}, rounds, threads);
    measure("compact + packed + moves (1,768 B)", {200, 544, 1024}, rounds, threads);
    measure("float32 observation alone (8,960 B)", {8960}, rounds, threads);
}
