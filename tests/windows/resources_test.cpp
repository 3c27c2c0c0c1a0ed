// Windows only: what Explorer and the system read from varnolt.exe before
// the program runs: the icon in every size it asks for, the version
// information of the file's properties (the project's version) and the
// manifest (per-monitor DPI v2, UTF-8 code page, long paths, common
// controls 6, Windows 10/11).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/win32.h"
#include "shell/icon_files.h"
#include "varnolt_version.h"

namespace varnolt {
namespace {

// Loads the built executable as data only, so its resources can be read without running it.
class ExeResources : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = utf8_to_wide(VARNOLT_EXE);
        module_ = LoadLibraryExW(exe_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << VARNOLT_EXE << ": " << windows_error(GetLastError()).chain();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    // Returns a resource's raw bytes, or an empty string if it is missing. The bytes live in the
    // loaded module and are copied out before the module is freed.
    std::string resource(LPCWSTR type, LPCWSTR name) {
        HRSRC r = FindResourceW(module_, name, type);
        if (!r) return {};
        HGLOBAL g = LoadResource(module_, r);
        const auto* p = static_cast<const char*>(LockResource(g));
        return p ? std::string(p, SizeofResource(module_, r)) : std::string();
    }

    std::wstring exe_;
    HMODULE module_ = nullptr;
};

TEST_F(ExeResources, ManifestDeclaresWhatTheProgramReliesOn) {
    const std::string manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));  // RT_MANIFEST, process
    ASSERT_FALSE(manifest.empty());
    // Each entry is a substring check, so the manifest may hold more, but every element must
    // appear with exactly this namespace and spelling.
    for (const char* want : {
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
             "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
             "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
             "level=\"asInvoker\"",
         })
        EXPECT_NE(manifest.find(want), std::string::npos) << want;
}

TEST_F(ExeResources, VersionInformationIsTheProjectsVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe_.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT n = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
    // Builds major.minor.patch from the first three 16-bit fields; the fourth field is not
    // compared, so 1.2.3.x gives "1.2.3".
    const std::string dotted = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(dotted, kVersion);
    // The product version's high half must equal the file version's.
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT len = 0;
        // Strings are read only from the block named in this path; a value in any other block
        // reads as "(none)".
        const std::wstring path = std::wstring(L"\\StringFileInfo\\041904B0\\") + name;
        if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &len) || !value)
            return std::string("(none)");
        return wide_to_utf8(value);
    };
    EXPECT_EQ(text(L"ProductName"), "varnolt");
    EXPECT_EQ(text(L"ProductVersion"), kVersion);
    EXPECT_EQ(text(L"FileVersion"), kVersion);
    EXPECT_EQ(text(L"OriginalFilename"), "varnolt.exe");
    EXPECT_EQ(text(L"FileDescription"), VARNOLT_DESCRIPTION);  // Cyrillic: the UTF-8 source survived windres
}

TEST_F(ExeResources, IconInEverySizeUnderTheNameTheWindowClassTakes) {
    // The icon group: one entry per size, as the .ico had them.
    const std::string group = resource(MAKEINTRESOURCEW(14), L"GLFW_ICON");  // RT_GROUP_ICON
    // The group starts with a 6-byte header whose bytes 4–5 hold the entry count, low byte first,
    // followed by 14-byte entries whose first byte is the width.
    ASSERT_GE(group.size(), 6u);
    // For example, bytes 0x05 and 0x00 give a count of 5.
    const auto count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    ASSERT_EQ(static_cast<std::size_t>(count), std::size(shell::kIcoSizes));
    for (int i = 0; i < count; ++i) {
        const int width = static_cast<unsigned char>(group[6 + 14 * i]);
        // A stored width of 0 stands for 256, and entries must follow kIcoSizes in order.
        EXPECT_EQ(width == 0 ? 256 : width, shell::kIcoSizes[i]);
    }
    // And the system makes icons of it at the sizes it asks for.
    for (int size : {16, 24, 32, 48, 256}) {
        // Each requested size must yield an icon handle, which is destroyed right away.
        HANDLE icon = LoadImageW(module_, L"GLFW_ICON", IMAGE_ICON, size, size, 0);
        EXPECT_NE(icon, nullptr) << size;
        if (icon) DestroyIcon(static_cast<HICON>(icon));
    }
}

}  // namespace
}  // namespace varnolt
