/*
 * Storage for Secret. Buffers double from 32 bytes and always keep one byte for the terminating
 * NUL. Each buffer given up, or shrunk past, is wiped with sodium_memzero first.
 */
#include "base/secret.h"

#include <sodium.h>

#include <cstdlib>
#include <new>

namespace varnolt {

void secure_wipe(void* data, std::size_t size) {
    if (data && size) sodium_memzero(data, size);
}

// From empty with n = 40: 41 bytes are needed, 32 is too small, so cap becomes 64.
void Secret::reserve(std::size_t n) {
    if (n + 1 <= cap_) return;
    std::size_t cap = cap_ ? cap_ : 32;
    while (cap < n + 1) cap *= 2;
    // New storage is zeroed before use, and the old buffer is wiped in full before it is freed.
    char* fresh = static_cast<char*>(::operator new(cap));
    std::memset(fresh, 0, cap);
    if (data_) {
        std::memcpy(fresh, data_, size_);
        secure_wipe(data_, cap_);
        ::operator delete(data_);
    }
    data_ = fresh;
    cap_ = cap;
}

void Secret::assign(std::string_view text) {
    clear();
    append(text);
}

void Secret::append(std::string_view text) {
    reserve(size_ + text.size());
    if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
    data_[size_] = '\0';
}

void Secret::resize(std::size_t n) {
    if (n > size_) {
        reserve(n);
        // Zeroes the new bytes and the one after them, which holds the NUL.
        std::memset(data_ + size_, 0, n - size_ + 1);
    } else if (data_) {
        secure_wipe(data_ + n, size_ - n);
    }
    size_ = n;
    if (data_) data_[size_] = '\0';
}

void Secret::release() {
    if (data_) {
        secure_wipe(data_, cap_);
        ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = cap_ = 0;
}

bool operator==(const Secret& a, const Secret& b) {
    // sodium_memcmp takes the same time wherever the bytes differ.
    return a.size_ == b.size_ && (a.size_ == 0 || sodium_memcmp(a.data_, b.data_, a.size_) == 0);
}

}  // namespace varnolt
