// Windows only: the known folders against the environment Windows sets for
// the same account, UTF-16 paths, the system's error texts and the random
// generator.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "base/file.h"
#include "base/path_text.h"
#include "base/win32.h"
#include "platform/dialogs_windows.h"
#include "platform/platform.h"
#include "platform/random.h"

namespace varnolt::platform {
namespace {

namespace fs = std::filesystem;

// Reads a variable as a path. An unset variable gives an empty path, so the first check asserts
// that APPDATA is set before any comparison.
fs::path env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v ? fs::path(v) : fs::path();
}

TEST(WindowsPlatform, KnownFoldersMatchTheAccountsEnvironment) {
    ASSERT_FALSE(env(L"APPDATA").empty());
    // The roaming data folder is expected one level below %APPDATA%, so its parent is what gets
    // compared.
    EXPECT_TRUE(same_path(roaming_data_folder()->parent_path(), env(L"APPDATA")));
    EXPECT_TRUE(same_path(*profile_folder(), env(L"USERPROFILE")));
}

TEST(WindowsPlatform, PathsAreUtf16AndTextIsUtf8) {
    const std::string text = "C:\\Users\\Иван\\.ssh\\id_ed25519";
    // On Windows native() is the UTF-16 wide string, so the Cyrillic must come out as the same
    // characters.
    EXPECT_EQ(path_from_utf8(text).native(), L"C:\\Users\\Иван\\.ssh\\id_ed25519");
    EXPECT_EQ(path_to_utf8(fs::path(L"C:\\Users\\Иван")), "C:\\Users\\Иван");
    // The emoji lies outside the basic plane and takes a surrogate pair in UTF-16.
    EXPECT_EQ(display_path(fs::path(L"D:\\ключи\\😀")), "D:\\ключи\\😀");
    EXPECT_EQ(wide_to_utf8(utf8_to_wide("Пароль 🔑")), "Пароль 🔑");
}

TEST(WindowsPlatform, ErrorTextsAreTheSystemsWithoutTheFullStop) {
    // System texts for such codes normally end in a full stop and a line break, and the test
    // expects both removed.
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PIPE_BUSY}) {
        const std::string text = windows_error(code).message();
        SCOPED_TRACE(text);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '.');
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
    // A code with no system text is expected to give a fixed phrase with the code in decimal:
    // 0x2000ffff is 536936447.
    EXPECT_EQ(windows_error(0x2000ffff).message(), "ошибка Windows 536936447");

    auto missing = read_file(fs::temp_directory_path() / L"varnolt-нет-такого-файла");
    ASSERT_FALSE(missing.ok());
    // The file error is expected to be the bare system text, with nothing added in front.
    EXPECT_EQ(missing.error().chain(), windows_error(ERROR_FILE_NOT_FOUND).message());
}

TEST(WindowsPlatform, RandomFillsBuffers) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(fill_random(a, sizeof a).ok());
    ASSERT_TRUE(fill_random(b, sizeof b).ok());
    // Two 32-byte fills match only by a 1-in-2^256 chance.
    EXPECT_NE(std::string_view(reinterpret_cast<char*>(a), 32), std::string_view(reinterpret_cast<char*>(b), 32));
    EXPECT_TRUE(fill_random(nullptr, 0).ok());
}

// The common item dialog's file types: UTF-16 names, "*.ext" patterns
// joined by ";", none for "every file".
TEST(WindowsPlatform, DialogFileTypes) {
    EXPECT_TRUE(dialog_file_types({}).empty());
    const std::vector<DialogFileType> want = {{L"Шрифты", L"*.ttf;*.otf"}, {L"Ключи PuTTY", L"*.ppk"}};
    EXPECT_EQ(dialog_file_types({{"Шрифты", {"ttf", "otf"}}, {"Ключи PuTTY", {"ppk"}}}), want);
}

}  // namespace
}  // namespace varnolt::platform
