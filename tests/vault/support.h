// Shared fixtures of the vault tests: a temporary data directory, the
// protection key redirected into it, and a cheap Argon2 cost.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/file.h"
#include "vault/flows.h"

namespace varnolt::test {

// Cheap enough to run many times under the sanitizers.
inline constexpr Argon2Cost kFastCost{256, 1, 1};

inline std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

inline std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A fresh directory for the data files and, through XDG_DATA_HOME, for the
// password-protection key.
class VaultDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() /
                ("varnolt-vault-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(data_dir());
        std::filesystem::create_directories(key_home());
        ::setenv("XDG_DATA_HOME", key_home().string().c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path data_dir() const { return root_ / "data"; }
    std::filesystem::path key_home() const { return root_ / "keys"; }
    VaultFiles files() const { return VaultFiles::in(data_dir()); }
    std::filesystem::path connections_file() const { return data_dir() / "connections.toml"; }
    std::string read(const std::filesystem::path& p) const {
        auto r = read_file(p);
        return r ? *r : std::string("<missing>");
    }

    std::filesystem::path root_;
};

}  // namespace varnolt::test
