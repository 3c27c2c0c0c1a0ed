// The Linux data protection: a per-account key file outside the data
// directory, and blobs sealed under it.
#include "platform/protect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "platform/random.h"
#include "support.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

// Fixture over VaultDirTest, whose SetUp points XDG_DATA_HOME at key_home(), so each test starts
// with no key file and the key lands inside the test's own temporary root.
class Protect : public test::VaultDirTest {
protected:
    // The path the tests expect for the key; the first test checks that protect_key_file() reports
    // exactly this one.
    fs::path key_file() const { return key_home() / "varnolt" / "protect.key"; }
};

TEST_F(Protect, FirstUseCreatesPrivateKeyAndRoundTrips) {
    ASSERT_EQ(platform::protect_key_file(), key_file());
    ASSERT_FALSE(fs::exists(key_file()));
    const mode_t old_mask = ::umask(0);  // even a permissive umask must not widen the key file
    auto blob = platform::protect_data("пароль");
    ::umask(old_mask);
    ASSERT_TRUE(blob.ok()) << blob.error().chain();
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key file must hold exactly 32 bytes, and its folder must be created with mode 0700.
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing but the key is left behind in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator()), 1);

    // The length is 1 + 24 + plaintext bytes + 16, counted in UTF-8 bytes: "пароль" is 6 letters
    // but 12 bytes, so the blob is 53 bytes long.
    EXPECT_EQ(blob->size(), 1u + 24u + std::string("пароль").size() + 16u);
    auto plain = platform::unprotect_data(*blob);
    ASSERT_TRUE(plain.ok()) << plain.error().chain();
    EXPECT_EQ(plain->view(), "пароль");

    auto again = platform::protect_data("пароль");
    ASSERT_TRUE(again.ok());
    // Sealing the same text twice gives different blobs, so the output is not a fixed function of
    // key and text.
    EXPECT_NE(*again, *blob);
}

// Four threads race to seal while no key exists; every blob opening afterwards only holds if all
// of them sealed under the one key that was kept.
TEST_F(Protect, ConcurrentFirstUseAgreesOnOneKey) {
    std::vector<std::string> blobs(4);
    std::vector<std::thread> threads;
    for (auto& b : blobs)
        threads.emplace_back([&b] {
            auto r = platform::protect_data("x");
            // A failed seal leaves b empty, which the loop below reports.
            if (r) b = *r;
        });
    for (auto& t : threads) t.join();
    for (const auto& b : blobs) {
        ASSERT_FALSE(b.empty());
        auto p = platform::unprotect_data(b);
        ASSERT_TRUE(p.ok()) << p.error().chain();
    }
}

TEST_F(Protect, ForeignOrDamagedBlobsFailWithTheAccountText) {
    auto blob = platform::protect_data("secret");
    ASSERT_TRUE(blob.ok());
    const std::string text(platform::kUnprotectFailed);

    std::string flipped = *blob;
    // The "secret" blob is 1 + 24 + 6 + 16 = 47 bytes, so offset 30 is the last byte of the sealed
    // text.
    flipped[30] ^= 1;
    std::string version = *blob;
    version[0] = 2;
    // A flipped bit, an unknown first byte, a 40-byte cut of the 47-byte blob and an empty string
    // must each give exactly kUnprotectFailed, with nothing appended.
    for (const std::string& b : {flipped, version, blob->substr(0, 40), std::string()}) {
        auto r = platform::unprotect_data(b);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().chain(), text);
    }

    // Another account's key: same layout, other key.
    fs::remove(key_file());
    // With the key gone, the error keeps kUnprotectFailed as its prefix and adds the key-file
    // context; rfind at position 0 checks only that prefix.
    auto r = platform::unprotect_data(*blob);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain().rfind(text + ": ключ защиты паролей", 0), 0u) << r.error().chain();
    EXPECT_FALSE(fs::exists(key_file()));  // reading never creates a key
    // Sealing now makes a fresh key. The old blob then fails under it with the bare text, as a
    // blob made under another account's key would.
    ASSERT_TRUE(platform::protect_data("new").ok());
    r = platform::unprotect_data(*blob);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), text);
}

TEST_F(Protect, UnsafeKeyFilesAreRefused) {
    ASSERT_TRUE(platform::protect_data("x").ok());
    // Every refusal must begin with kProtectFailed plus the key-file context and must contain the
    // given reason somewhere in the chain.
    auto expect_refused = [&](std::string_view why) {
        auto p = platform::protect_data("x");
        ASSERT_FALSE(p.ok()) << why;
        EXPECT_EQ(p.error().chain().rfind(std::string(platform::kProtectFailed) + ": ключ защиты паролей", 0), 0u);
        EXPECT_NE(p.error().chain().find(why), std::string::npos) << p.error().chain();
    };

    // Adding group and other read bits gets the key refused. Restoring 0600 makes it usable again,
    // so the mode is checked on every use.
    fs::permissions(key_file(), fs::perms(0644));
    expect_refused("права доступа 0644 шире 0600");
    fs::permissions(key_file(), fs::perms(0600));
    ASSERT_TRUE(platform::protect_data("x").ok());

    { std::ofstream(key_file(), std::ios::app) << "more"; }
    // Appending "more" to the 32-byte key gives 36 bytes. Cutting it to 31 is refused too, so only
    // exactly 32 bytes pass.
    expect_refused("неверный размер: 36 байт");
    fs::resize_file(key_file(), 31);
    expect_refused("неверный размер: 31 байт");

    fs::remove(key_file());
    fs::create_directory(key_file());
    expect_refused("не обычный файл");
    fs::remove(key_file());
    // For a link, only the key-file context is matched, because no reason text is pinned for this
    // case.
    fs::create_symlink("/etc/hostname", key_file());
    expect_refused("ключ защиты паролей");  // a link is never followed
}

// Two 32-byte draws must differ, and a zero-length request with a null buffer must succeed.
TEST(Random, FillsBuffers) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(platform::fill_random(a, sizeof a).ok());
    ASSERT_TRUE(platform::fill_random(b, sizeof b).ok());
    EXPECT_NE(std::string_view(reinterpret_cast<char*>(a), 32), std::string_view(reinterpret_cast<char*>(b), 32));
    EXPECT_TRUE(platform::fill_random(nullptr, 0).ok());
}

}  // namespace
}  // namespace varnolt
