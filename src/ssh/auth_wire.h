// SSH wire encoding (RFC 4251 section 5) for the key blobs, agent messages
// and PuTTY key files this program reads: big-endian uint32 and
// length-prefixed strings. Readers stop at the first short or oversized
// field and report it, so hostile bytes are never read past their end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnolt::ssh {

class WireReader {
public:
    explicit WireReader(std::string_view data) : data_(data) {}

    std::optional<std::uint8_t> byte() {
        if (data_.empty()) return std::nullopt;
        auto b = static_cast<std::uint8_t>(data_[0]);
        data_.remove_prefix(1);
        return b;
    }
    std::optional<std::uint32_t> u32() {
        if (data_.size() < 4) return std::nullopt;
        auto p = reinterpret_cast<const unsigned char*>(data_.data());
        std::uint32_t v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        data_.remove_prefix(4);
        return v;
    }
    std::optional<std::string_view> string() {
        auto n = u32();
        if (!n || *n > data_.size()) return std::nullopt;
        std::string_view s = data_.substr(0, *n);
        data_.remove_prefix(*n);
        return s;
    }
    std::string_view rest() const { return data_; }
    bool empty() const { return data_.empty(); }

private:
    std::string_view data_;
};

inline void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

inline void put_string(std::string& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

}  // namespace varnolt::ssh
