// Copies a thread's output rows to the caller's array with stores that bypass the cache, whole
// 64-byte lines at a time: the caller reads the rows later, after thousands of others, so keeping
// them in the cache would only evict the games being stepped, and a plain store out of the cache
// reads the line it writes first.
//
// Rows rarely fill whole lines (numpy's arrays start 16 bytes into one): the end of a row shares
// a line with the start of the next. A line streamed in two parts, a game's work apart, leaves
// the processor's write-combining buffer half full and costs a partial write to memory, so the
// part at a row's end waits here for the next row, which a thread's next game writes right after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace quelmora::batch {

class RowStream {
public:
    RowStream() = default;
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;
    ~RowStream() { finish(); }

    // Writes `bytes` from `from` to `to`, perhaps only once the next row or finish() comes.
    void write(void* to, const void* from, std::size_t bytes) {
        auto* out = static_cast<unsigned char*>(to);
        const auto* in = static_cast<const unsigned char*>(from);
        if (line_ && out != line_ + end_) finish();
        if (!line_ && reinterpret_cast<std::uintptr_t>(out) % kLine) {
            line_ = out - reinterpret_cast<std::uintptr_t>(out) % kLine;
            begin_ = end_ = std::size_t(out - line_);
        }
        if (line_) {  // complete the pending line first
            const std::size_t n = bytes < kLine - end_ ? bytes : kLine - end_;
            std::memcpy(pending_ + end_, in, n);
            end_ += n, out += n, in += n, bytes -= n;
            if (end_ < kLine) return;
            if (begin_ == 0)
                stream_line(line_, pending_);
            else
                finish();  // the line's first bytes are another's
        }
        for (; bytes >= kLine; bytes -= kLine, out += kLine, in += kLine) stream_line(out, in);
        if (bytes) {
            line_ = out;
            begin_ = 0, end_ = bytes;
            std::memcpy(pending_, in, bytes);
        }
    }

    // Writes the pending part of a line with plain stores: the rest of its line is another's.
    void finish() {
        if (line_) std::memcpy(line_ + begin_, pending_ + begin_, end_ - begin_);
        line_ = nullptr;
    }

private:
    static constexpr std::size_t kLine = 64;

    static void stream_line(unsigned char* out, const unsigned char* in) {
#if defined(__x86_64__)
        for (std::size_t k = 0; k < kLine; k += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
#else
        std::memcpy(out, in, kLine);
#endif
    }

    // Bytes [begin_, end_) of the line at line_ (null: none) are waiting in pending_.
    unsigned char* line_ = nullptr;
    std::size_t begin_ = 0, end_ = 0;
    alignas(16) unsigned char pending_[kLine];
};

// Makes the streamed stores visible to other threads before the step is reported done; after
// every RowStream of the thread has finished.
inline void stream_fence() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

}  // namespace quelmora::batch
