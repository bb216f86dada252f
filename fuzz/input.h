// The fuzz input, read front to back by the targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace quelmora::fuzz {

struct Input {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }
    // 0 once the input has run out, so that a step cut short still runs.
    std::uint8_t take() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    // Up to n bytes, fewer when the input runs out first.
    std::string_view take_text(std::size_t n) {
        n = n < size ? n : size;
        std::string_view text(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return text;
    }
    // The bytes up to the next newline, which is consumed too; nothing when there is none.
    std::optional<std::string_view> take_line() {
        const auto* newline = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
        if (!newline) return std::nullopt;
        std::string_view line(reinterpret_cast<const char*>(data), std::size_t(newline - data));
        size -= line.size() + 1;
        data = newline + 1;
        return line;
    }
};

}  // namespace quelmora::fuzz
