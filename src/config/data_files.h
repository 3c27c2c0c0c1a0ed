// The files of the data directory, named in one place.
#pragma once

#include <filesystem>
#include <string_view>

namespace varnolt {

inline constexpr std::string_view kSettingsFile = "settings.toml";
inline constexpr std::string_view kConnectionsFile = "connections.toml";
inline constexpr std::string_view kVaultFile = "vault.toml";
inline constexpr std::string_view kKnownHostsFile = "known_hosts";

// What the one-time migration copies from the old per-user folder, in order.
inline constexpr std::string_view kMigratedFiles[] = {kConnectionsFile, kVaultFile, kSettingsFile};

struct DataFiles {
    std::filesystem::path dir;

    std::filesystem::path settings() const { return dir / kSettingsFile; }
    std::filesystem::path connections() const { return dir / kConnectionsFile; }
    std::filesystem::path vault() const { return dir / kVaultFile; }
    std::filesystem::path known_hosts() const { return dir / kKnownHostsFile; }
};

}  // namespace varnolt
