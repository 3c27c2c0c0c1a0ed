// Secrets in memory (passwords, passphrases, keys) live in a Secret, whose
// bytes are overwritten with zeros whenever its storage is released:
// on destruction, on assignment and on growth. Copies are explicit.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace varnolt {

void secure_wipe(void* data, std::size_t size);

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text) { assign(text); }
    Secret(const char* data, std::size_t size) { assign(std::string_view(data, size)); }
    ~Secret() { release(); }

    Secret(Secret&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          cap_(std::exchange(other.cap_, 0)) {}
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            cap_ = std::exchange(other.cap_, 0);
        }
        return *this;
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    Secret clone() const { return Secret(view()); }

    void assign(std::string_view text);
    void append(std::string_view text);
    void push_back(char c) { append(std::string_view(&c, 1)); }
    void resize(std::size_t n);  // new bytes are zero
    void clear() {
        if (data_) secure_wipe(data_, size_);
        size_ = 0;
    }
    // Wipes and frees the storage.
    void release();

    std::string_view view() const { return {data_ ? data_ : "", size_}; }
    // NUL-terminated; valid until the next change.
    const char* c_str() const { return data_ ? data_ : ""; }
    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(data_); }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(data_); }

    friend bool operator==(const Secret& a, const Secret& b);

private:
    void reserve(std::size_t n);

    char* data_ = nullptr;  // always NUL-terminated when allocated
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

}  // namespace varnolt
