// The Windows data-protection service (DPAPI): blobs round-trip for the
// account that made them and fail with the account text otherwise.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/protect.h"

namespace varnolt {
namespace {

// Wine binds its DPAPI keys to the user name it reports, which comes from
// WINEUSERNAME: changing it stands in for another Windows account.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(Dpapi, RoundTripsAnyBytes) {
    const std::string cases[] = {"", "пароль", std::string("a\0b", 3), std::string(10000, 'x'), "🔑 ключ"};
    for (const std::string& plain : cases) {
        auto a = platform::protect_data(plain);
        auto b = platform::protect_data(plain);
        ASSERT_TRUE(a.ok() && b.ok()) << plain.size();
        EXPECT_NE(*a, *b);  // salted per blob
        if (plain.size() > 3) {
            EXPECT_EQ(a->find(plain), std::string::npos);  // not in the clear
        }
        for (const std::string* blob : {&*a, &*b}) {
            auto back = platform::unprotect_data(*blob);
            ASSERT_TRUE(back.ok()) << back.error().chain();
            EXPECT_EQ(back->view(), plain);
        }
    }
    EXPECT_EQ(platform::protect_key_file(), std::nullopt);
}

TEST(Dpapi, DamagedOrForeignBlobsFailWithTheAccountText) {
    auto blob = platform::protect_data("secret");
    ASSERT_TRUE(blob.ok());
    const std::string text(platform::kUnprotectFailed);
    std::string flipped = *blob;
    flipped[flipped.size() - 3] ^= 1;
    for (const std::string& b : {flipped, blob->substr(0, blob->size() / 2), std::string(), std::string("garbage")}) {
        auto r = platform::unprotect_data(b);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().chain(), text);
    }

    if (!under_wine()) GTEST_SKIP() << "another account is needed on Windows itself";
    wchar_t user[256] = {};
    GetEnvironmentVariableW(L"WINEUSERNAME", user, 256);
    SetEnvironmentVariableW(L"WINEUSERNAME", L"varnolt-other-account");
    auto foreign = platform::protect_data("secret");
    SetEnvironmentVariableW(L"WINEUSERNAME", user[0] ? user : nullptr);
    ASSERT_TRUE(foreign.ok());
    auto r = platform::unprotect_data(*foreign);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), text);
    EXPECT_TRUE(platform::unprotect_data(*blob).ok());
}

}  // namespace
}  // namespace varnolt
