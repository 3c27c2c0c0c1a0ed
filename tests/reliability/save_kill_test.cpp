// Saves killed at any instant. A child copy of this program runs the
// program's own save of one data file (settings.toml, connections.toml,
// vault.toml with the tree it re-encrypts, an append to known_hosts) and is
// killed at a random moment of it; then every file must be the old one or
// the new one, whole and loadable, and a temporary file the killed save left
// behind must not stop the next save.
//
// The kill lands anywhere from just before the save starts to just after it
// ends: the first rounds are not killed and time the save, the later ones
// wait a random part of that time after the child says it is about to save.
//
// VARNOLT_KILL_ROUNDS sets the rounds per file (CI runs a few; the full run
// is 300), VARNOLT_KILL_SEED repeats a run's kill moments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "base/file.h"
#include "child_process.h"
#include "config/connections.h"
#include "config/data_files.h"
#include "config/settings.h"
#include "ssh/known_hosts.h"
#include "vault/flows.h"
#include "vault/vault_crypto.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChildFlag = "--save-child";
constexpr char kReady = 'r', kDone = 'd';
constexpr int kSaveFailedExit = 3;
// Untimed rounds at the start that measure how long one save takes.
constexpr int kTimingRounds = 3;

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// What is on disk: the file's text, or nothing when it does not exist.
std::optional<std::string> on_disk(const fs::path& file) {
    auto r = read_file_if_exists(file);
    if (!r) return std::string("<unreadable: " + r.error().chain() + ">");
    return *r;
}

std::string shown(const std::optional<std::string>& text) {
    if (!text) return "<absent>";
    if (text->size() > 300) return text->substr(0, 150) + " [...] " + text->substr(text->size() - 150);
    return *text;
}

// One kind of save: the files before the first round, the save itself (run
// in the child), and the parent's check of what the files hold afterwards.
class SaveCase {
public:
    virtual ~SaveCase() = default;
    // Writes the starting files with the program's own save code.
    virtual void start(const fs::path& dir) = 0;
    // In the child: the save of `round`, from what is on disk.
    virtual Status save(const fs::path& dir, int round) = 0;
    // After the child ended: whether round `round` reached the disk (true)
    // or the files are as before it (false). Anything else fails the test.
    virtual bool check(const fs::path& dir, int round) = 0;
    // Files replaced through a temporary sibling.
    virtual std::vector<fs::path> replaced(const fs::path& dir) const = 0;
};

// settings.toml: a record that differs in every field from round to round,
// with a font path of varying length.
class SettingsCase : public SaveCase {
public:
    static Settings value(int round) {
        Settings s;
        s.font_size = 8.0f + static_cast<float>(round % 25);
        s.scheme = static_cast<std::uint64_t>(round % 5);
        s.paste_confirm = round & 1;
        s.auto_copy = round & 2;
        s.use_agent = round & 4;
        s.scan_ssh_dir = round & 8;
        s.renderer = round % 3 ? "gpu" : "opengl";
        s.text_gamma = 0.5f + static_cast<float>(round % 20) / 10.0f;
        s.term_font = "/usr/share/fonts/шрифт-" + std::to_string(round) + std::string(round * 7 % 200, 'x') + ".ttf";
        return s;
    }
    void start(const fs::path& dir) override { ASSERT_TRUE(save(dir, 0).ok()); }
    Status save(const fs::path& dir, int round) override {
        return save_settings(DataFiles{dir}.settings(), value(round));
    }
    bool check(const fs::path& dir, int round) override {
        const fs::path file = DataFiles{dir}.settings();
        const auto text = on_disk(file);
        for (int r : {committed_, round}) {
            if (text != serialize_settings(value(r))) continue;
            EXPECT_EQ(load_settings(file), value(r)) << "round " << round;
            return std::exchange(committed_, r) != r;
        }
        ADD_FAILURE() << "settings.toml after round " << round << " is neither " << committed_ << " nor " << round
                      << ":\n" << shown(text);
        return false;
    }
    std::vector<fs::path> replaced(const fs::path& dir) const override { return {DataFiles{dir}.settings()}; }

private:
    int committed_ = 0;
};

// connections.toml: a tree of a few folders and up to 1,500 connections
// (up to about 300 KB), a different one each round.
class ConnectionsCase : public SaveCase {
public:
    static Folder value(int round) {
        Folder root = default_tree();
        const int count = 1 + round * 131 % 1500;
        std::vector<Folder*> folders{&root};
        for (int f = 0; f < round % 4; ++f) {
            folders.back()->folders.push_back({"Папка " + std::to_string(f), {}, {}});
            folders.push_back(&folders.back()->folders.back());
        }
        for (int i = 0; i < count; ++i) {
            Folder* in = folders[static_cast<std::size_t>(i) % folders.size()];
            const std::string n = std::to_string(round) + "-" + std::to_string(i);
            in->connections.push_back({"сервер " + n, "host-" + n + ".example", static_cast<std::uint16_t>(22 + i % 3),
                                       "пользователь", i % 5 ? "" : "C:\\keys\\id_" + n, i % 2 ? "" : "m1:QUFB" + n,
                                       i % 7 ? "" : "сервер 0"});
        }
        return root;
    }
    void start(const fs::path& dir) override { ASSERT_TRUE(save(dir, 0).ok()); }
    Status save(const fs::path& dir, int round) override {
        return save_connections(DataFiles{dir}.connections(), value(round));
    }
    bool check(const fs::path& dir, int round) override {
        const fs::path file = DataFiles{dir}.connections();
        const auto text = on_disk(file);
        for (int r : {committed_, round}) {
            if (text != serialize_connections(value(r))) continue;
            auto loaded = load_connections(file);
            EXPECT_TRUE(loaded && *loaded && **loaded == value(r)) << "round " << round;
            return std::exchange(committed_, r) != r;
        }
        ADD_FAILURE() << "connections.toml after round " << round << " is neither " << committed_ << " nor "
                      << round << ":\n" << shown(text);
        return false;
    }
    std::vector<fs::path> replaced(const fs::path& dir) const override { return {DataFiles{dir}.connections()}; }

private:
    int committed_ = 0;
};

// vault.toml with the tree it belongs to: each round switches the master
// password on (vault.toml written, then every saved password re-encrypted
// into connections.toml) or off (the tree written with data-protection
// values, then vault.toml deleted), whichever the files on disk call for.
// vault.toml is only ever written by switching on, over a missing file or
// the leftover of a killed round; the check is that each file is the old
// or a whole new one and that every saved password still reads back.
class VaultCase : public SaveCase {
public:
    static constexpr std::string_view kMaster = "мастер-пароль для теста";
    static constexpr Argon2Cost kCost{256, 1, 1};  // cheap: the files are under test, not the derivation
    static constexpr int kSaved = 40;

    static std::string plain(int i) { return "пароль-" + std::to_string(i); }

    void start(const fs::path& dir) override {
        fs::create_directories(dir / "keys");
        Folder root = default_tree();
        root.folders.push_back({"Работа", {}, {}});
        for (int i = 0; i < kSaved; ++i) {
            auto enc = protect_password(plain(i));
            ASSERT_TRUE(enc.ok()) << enc.error().chain();
            Folder& in = i % 2 ? root : root.folders.back();
            in.connections.push_back({"c" + std::to_string(i), "h", 22, "u", "", *enc, ""});
        }
        root.connections.push_back({"без пароля", "h", 22, "u", "", "", ""});
        ASSERT_TRUE(save_connections(DataFiles{dir}.connections(), root).ok());
        vault_ = on_disk(DataFiles{dir}.vault());
        tree_ = on_disk(DataFiles{dir}.connections());
    }

    Status save(const fs::path& dir, int) override {
        const DataFiles files{dir};
        auto params = load_vault_params(files.vault());
        if (!params) return params.take_error();
        auto tree = load_connections(files.connections());
        if (!tree) return tree.take_error();
        Vault vault(*params);
        Folder root = tree->value_or(default_tree());
        if (vault.master_password()) {
            Secret entered(kMaster);
            VARNOLT_TRY(vault.unlock(entered));
            return disable_master_password(vault, root, VaultFiles::in(dir));
        }
        return enable_master_password(vault, root, VaultFiles::in(dir), Secret(kMaster), Secret(kMaster), kCost);
    }

    bool check(const fs::path& dir, int round) override {
        const DataFiles files{dir};
        const auto vault_text = on_disk(files.vault());
        const auto tree_text = on_disk(files.connections());
        // vault.toml: as it was, or (switched on) a whole new one that the
        // master password unlocks, or (switched off) gone.
        std::optional<Vault> vault;
        if (vault_text != vault_) {
            if (vault_ && vault_text) {
                ADD_FAILURE() << "vault.toml after round " << round << " changed in place:\n" << shown(vault_text);
                return false;
            }
            if (vault_text) {
                auto params = parse_vault_params(*vault_text);
                if (!params) {
                    ADD_FAILURE() << "vault.toml after round " << round << ": " << params.error().chain() << "\n"
                                  << shown(vault_text);
                    return false;
                }
            }
        }
        auto params = load_vault_params(files.vault());
        if (!params) {
            ADD_FAILURE() << "vault.toml after round " << round << ": " << params.error().chain();
            return false;
        }
        vault.emplace(*params);
        if (vault->master_password()) {
            Secret entered(kMaster);
            auto unlocked = vault->unlock(entered);
            EXPECT_TRUE(unlocked.ok()) << "round " << round << ": " << unlocked.error().chain();
        }
        // connections.toml: as it was, or a whole new tree; either way every
        // saved password reads back under the vault on disk.
        auto tree = load_connections(files.connections());
        if (!tree || !*tree) {
            ADD_FAILURE() << "connections.toml after round " << round << " does not load:\n" << shown(tree_text);
            return false;
        }
        int read_back = 0;
        std::function<void(const Folder&)> walk = [&](const Folder& f) {
            for (const Folder& sub : f.folders) walk(sub);
            for (const Connection& c : f.connections) {
                if (c.password_enc.empty()) continue;
                auto p = vault->decrypt_password(c.password_enc);
                ASSERT_TRUE(p.ok()) << "round " << round << ", " << c.name << ": " << p.error().chain();
                EXPECT_EQ(p->view(), plain(std::stoi(c.name.substr(1)))) << c.name;
                ++read_back;
            }
        };
        walk(**tree);
        EXPECT_EQ(read_back, kSaved) << "round " << round;
        const bool changed = vault_text != vault_ || tree_text != tree_;
        vault_ = vault_text;
        tree_ = tree_text;
        return changed;
    }

    std::vector<fs::path> replaced(const fs::path& dir) const override {
        return {DataFiles{dir}.vault(), DataFiles{dir}.connections()};
    }

private:
    std::optional<std::string> vault_, tree_;
};

// known_hosts: each round appends one host's ed25519 key. The file starts
// as a hand-written one without a final line break.
class KnownHostsCase : public SaveCase {
public:
    static std::string host(int round) { return "host-" + std::to_string(round) + ".example"; }
    static std::uint16_t port(int round) { return static_cast<std::uint16_t>(round % 3 ? 22 : 2200 + round); }
    static ssh::PublicKey key(int round) {
        std::mt19937 gen(static_cast<unsigned>(round));
        std::string raw(32, '\0');
        for (char& c : raw) c = static_cast<char>(gen());
        auto field = [](std::string_view s) {
            const auto n = static_cast<std::uint32_t>(s.size());
            return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(s);
        };
        return {"ssh-ed25519", field("ssh-ed25519") + field(raw)};
    }
    static std::string line(int round) {
        return ssh::known_hosts_name(host(round), port(round)) + " ssh-ed25519 " +
               vault_crypto::base64_encode(key(round).blob) + "\n";
    }

    void start(const fs::path& dir) override {
        text_ = "# by hand\n" + line(0).substr(0, line(0).size() - 1);
        ASSERT_TRUE(replace_file(DataFiles{dir}.known_hosts(), text_).ok());
    }
    Status save(const fs::path& dir, int round) override {
        return ssh::append_known_host(DataFiles{dir}.known_hosts(), host(round), port(round), key(round));
    }
    bool check(const fs::path& dir, int round) override {
        const fs::path file = DataFiles{dir}.known_hosts();
        const auto text = on_disk(file);
        const std::string appended = text_ + (text_.ends_with('\n') ? "" : "\n") + line(round);
        if (text != text_ && text != appended) {
            ADD_FAILURE() << "known_hosts after round " << round << " is neither the old text nor one more line:\n"
                          << shown(text);
            return false;
        }
        const bool added = text == appended;
        if (added) {
            text_ = appended;
            known_.push_back(round);
        }
        for (int r : known_) {
            EXPECT_EQ(ssh::lookup_known_host_file(file, host(r), port(r), key(r)).verdict, ssh::HostKeyVerdict::known)
                << "host of round " << r << " after round " << round;
        }
        if (!added) {
            EXPECT_EQ(ssh::lookup_known_host_file(file, host(round), port(round), key(round)).verdict,
                      ssh::HostKeyVerdict::unknown);
        }
        return added;
    }
    std::vector<fs::path> replaced(const fs::path&) const override { return {}; }

private:
    std::string text_;
    std::vector<int> known_{0};
};

std::unique_ptr<SaveCase> make_case(std::string_view name) {
    if (name == "settings") return std::make_unique<SettingsCase>();
    if (name == "connections") return std::make_unique<ConnectionsCase>();
    if (name == "vault") return std::make_unique<VaultCase>();
    if (name == "known_hosts") return std::make_unique<KnownHostsCase>();
    return nullptr;
}

// The child: point the password protection at the test's folder (as the
// parent did), say "ready", save, say "done".
int run_child(int argc, char** argv) {
    if (argc != 5) return 2;
    auto save_case = make_case(argv[2]);
    if (!save_case) return 2;
    const fs::path dir = argv[3];
    test::tell_parent(kReady);
    auto saved = save_case->save(dir, std::atoi(argv[4]));
    if (!saved) {
        std::fprintf(stderr, "save failed: %s\n", saved.error().chain().c_str());
        return kSaveFailedExit;
    }
    test::tell_parent(kDone);
    return 0;
}

// Waits `d` precisely: a sleep for the coarse part, then a spin, so short
// waits (tens of microseconds) land where they are meant to.
void wait_for(Clock::duration d) {
    const auto until = Clock::now() + d;
    if (d > std::chrono::milliseconds(2)) std::this_thread::sleep_for(d - std::chrono::milliseconds(1));
    while (Clock::now() < until) {
    }
}

class SaveKilled : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() /
               ("varnolt-kill-" + std::string(GetParam()) + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(dir_ / "keys");
        // The data-protection key of the Linux build lives here, for parent and child alike.
        ::setenv("XDG_DATA_HOME", (dir_ / "keys").string().c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
};

TEST_P(SaveKilled, LeavesTheOldOrTheNewFileAndTheNextSaveWorks) {
    const int killed_rounds = std::max(env_int("VARNOLT_KILL_ROUNDS", 12), 1);
    const char* seed_text = std::getenv("VARNOLT_KILL_SEED");
    const unsigned seed =
        seed_text && *seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : std::random_device{}();
    std::mt19937 gen(seed);
    auto save_case = make_case(GetParam());
    ASSERT_NO_FATAL_FAILURE(save_case->start(dir_));

    Clock::duration save_time{};
    int kept_old = 0, took_new = 0, temp_left = 0;
    const int last = kTimingRounds + killed_rounds + 1;
    for (int round = 1; round <= last; ++round) {
        // The last round is not killed: it must save over whatever the
        // killed ones left.
        const bool timing = round <= kTimingRounds || round == last;
        std::string error;
        auto child = test::ChildProcess::start({std::string(kChildFlag), GetParam(), dir_.string(), std::to_string(round)},
                                               error);
        ASSERT_TRUE(child) << "round " << round << ": " << error;
        ASSERT_EQ(child->read_byte(), kReady) << "round " << round;
        const auto began = Clock::now();
        if (timing) {
            ASSERT_EQ(child->read_byte(), kDone) << "round " << round;
            save_time = std::max(save_time, Clock::now() - began);
        } else {
            // From the moment it said "ready" to a little past the longest save.
            std::uniform_int_distribution<long long> pick(0, save_time.count() * 5 / 4);
            wait_for(Clock::duration(pick(gen)));
            child->kill();
        }
        const int code = child->wait();
        ASSERT_TRUE(code == 0 || (!timing && code == test::kKilledExit))
            << "round " << round << ": the save ended with " << code << " (seed " << seed << ")";

        const bool saved = save_case->check(dir_, round);
        ASSERT_FALSE(HasFailure()) << "round " << round << ", seed " << seed;
        if (code == 0) {
            EXPECT_TRUE(saved) << "round " << round << " finished but its save is not on disk";
        }
        (saved ? took_new : kept_old)++;
        for (const fs::path& f : save_case->replaced(dir_)) {
            const bool left = fs::exists(temp_sibling(f));
            temp_left += left;
            if (code == 0) {
                EXPECT_FALSE(left) << temp_sibling(f) << " after a finished save";
            }
        }
    }
    std::printf("%s: %d killed rounds (seed %u): %d kept the old file, %d the new one; a temporary file left %d "
                "times; longest save %.2f ms\n",
                GetParam(), killed_rounds, seed, kept_old, took_new, temp_left,
                std::chrono::duration<double, std::milli>(save_time).count());
}

INSTANTIATE_TEST_SUITE_P(Files, SaveKilled, ::testing::Values("settings", "connections", "vault", "known_hosts"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace varnolt

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == varnolt::kChildFlag) return varnolt::run_child(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
