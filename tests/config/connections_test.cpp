/*
 * Tests the connections file format, its load and save helpers, and the TOML writer helpers they
 * use. Each tree is serialized and parsed back and must come back equal. Bad or hostile text must
 * fail the whole parse with an error that names the problem. Loading tells a missing file apart
 * from read and parse failures. The float and string writers are checked by reading their output
 * back with toml++.
 */
#include "config/connections.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/file.h"
#include "config/toml_writer.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        // The name joins the process id with this object's address, so parallel test processes and
        // several TempDir objects in one process each get their own directory.
        path = fs::temp_directory_path() / ("varnolt-conn-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(path);
    }
    // Runs when an ASSERT returns early too, so a failed test still removes its files.
    ~TempDir() { fs::remove_all(path); }
};

// Covers the edge cases the format must keep: Cyrillic names, nested and empty folders, ports 0,
// 22 and 65535, quotes in a host, a whitespace-only jump, a backslashed Windows path and two
// connections with the same name.
Folder sample_tree() {
    Folder root{"Подключения", {}, {}};
    Folder work{"Работа", {}, {{"db", "10.0.0.5", 2222, "admin", "/home/u/.ssh/id", "m1:abc", "bastion"}}};
    Folder deep{"Глубоко", {Folder{"ещё глубже", {}, {{"x", "h", 0, "u", "", "", ""}}}}, {}};
    work.folders.push_back(deep);
    work.folders.push_back(Folder{"пустая", {}, {}});
    root.folders.push_back(work);
    root.folders.push_back(Folder{"Дом", {}, {{"pi", "raspberry \"pi\"", 65535, "pi", "", "", "  "}}});
    root.connections.push_back({"bastion", "gw.example.org", 22, "root", "C:\\keys\\id", "", ""});
    // The same name twice in one folder must survive the round trip; nothing merges duplicates.
    root.connections.push_back({"bastion", "dup", 22, "u", "", "", ""});
    return root;
}

TEST(ConnectionsFormat, NestedTreeReadsBackIdentical) {
    const Folder tree = sample_tree();
    auto back = parse_connections(serialize_connections(tree));
    ASSERT_TRUE(back.ok()) << back.error().chain();
    EXPECT_EQ(*back, tree);
    // The built-in default tree must round-trip as well.
    EXPECT_EQ(*parse_connections(serialize_connections(default_tree())), default_tree());
}

TEST(ConnectionsFormat, WritesEveryKeyInRecordOrder) {
    Folder root{"R", {}, {{"a", "h", 22, "u", "", "", ""}}};
    // Root keys come first, and `folders = []` is written even when empty. A blank line goes
    // before each connection table, every key is written in the Connection field order, and empty
    // strings are written out.
    EXPECT_EQ(serialize_connections(root),
              "name = \"R\"\nfolders = []\n\n[[connections]]\nname = \"a\"\nhost = \"h\"\nport = 22\nuser = \"u\"\n"
              "key_path = \"\"\npassword_enc = \"\"\njump = \"\"\n");
}

TEST(ConnectionsFormat, OptionalKeysTakeDefaults) {
    auto t = parse_connections("name = \"R\"\n[[connections]]\nname = \"a\"\nhost = \"h\"\nuser = \"u\"\n");
    ASSERT_TRUE(t.ok()) << t.error().chain();
    ASSERT_EQ(t->connections.size(), 1u);
    // Omitted keys take defaults: port 22 and empty key_path, password_enc and jump.
    EXPECT_EQ(t->connections[0], (Connection{"a", "h", 22, "u", "", "", ""}));
    EXPECT_TRUE(t->folders.empty());
}

// Literal single-quoted strings, inline arrays of inline tables and unknown keys such as `ignored`
// are all accepted.
TEST(ConnectionsFormat, EquivalentFormsAreAccepted) {
    auto t = parse_connections(
        "name = 'R'\nfolders = [{name = 'F', connections = [{name = 'c', host = 'h', user = 'u', port = 2}]}]\n"
        "ignored = 1\n");
    ASSERT_TRUE(t.ok()) << t.error().chain();
    ASSERT_EQ(t->folders.size(), 1u);
    EXPECT_EQ(t->folders[0].connections[0].port, 2);
}

TEST(ConnectionsFormat, WholeDocumentFails) {
    struct Case {
        const char* text;
        const char* mentions;
    };
    const Case cases[] = {
        {"name = 'R'\n[[connections]]\nname = 'a'\nhost = 'h'\n", "`user`"},
        {"[[connections]]\nname = 'a'\nhost = 'h'\nuser = 'u'\n", "`name`"},
        {"name = 'R'\n[[folders]]\nconnections = []\n", "struct Folder"},
        {"name = 'R'\n[[connections]]\nname = 'a'\nhost = 'h'\nuser = 'u'\nport = 70000\n", "port"},
        {"name = 'R'\n[[connections]]\nname = 'a'\nhost = 'h'\nuser = 'u'\nport = -1\n", "port"},
        {"name = 'R'\n[[connections]]\nname = 'a'\nhost = 'h'\nuser = 'u'\nport = '22'\n", "port"},
        {"name = 'R'\nname = 'S'\n", ""},
        {"name = 5\n", "name"},
        {"name = 'R'\nfolders = 'x'\n", "folders"},
        {"name = 'R'\nconnections = [1]\n", "struct Connection"},
        {"name = 'R'\n[[connections]\n", "line 2"},
    };
    for (const Case& c : cases) {
        auto t = parse_connections(c.text);
        ASSERT_FALSE(t.ok()) << c.text;
        // An empty `mentions` is always found, so for the duplicate-key case only the failure
        // itself is checked.
        EXPECT_NE(t.error().chain().find(c.mentions), std::string::npos) << t.error().chain();
    }
}

TEST(ConnectionsFormat, HostileDocumentsFailWithoutCrashing) {
    std::string deep = "name = 'R'\n";
    std::string header = "folders";
    // 400 nested levels of folder tables; the test asks only that this fails and returns.
    for (int i = 0; i < 400; ++i) {
        deep += "[[" + header + "]]\nname = 'f'\n";
        header += ".folders";
    }
    EXPECT_FALSE(parse_connections(deep).ok());
    // Deeply unbalanced brackets must also fail without exhausting the stack.
    EXPECT_FALSE(parse_connections(std::string(100000, '[')).ok());
    EXPECT_FALSE(parse_connections("name = \"\xc3\x28\"").ok());
    // The explicit length 13 keeps the NUL and the two bytes after it inside the std::string; a
    // char* constructor would stop at the NUL.
    EXPECT_FALSE(parse_connections(std::string("name = 'a'\0\x01\x02", 13)).ok());
}

TEST(ConnectionsFile, LoadReportsAbsenceReadAndParseFailures) {
    TempDir dir;
    const fs::path file = dir.path / "connections.toml";
    auto absent = load_connections(file);
    // A missing file is success with an empty optional, not an error.
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());

    std::ofstream(file) << "name = 'R'\n[[connections]\n";
    auto bad = load_connections(file);
    ASSERT_FALSE(bad.ok());
    // rfind(prefix, 0) == 0 is a starts-with test. Parse errors start with this prefix and the
    // file path.
    EXPECT_EQ(bad.error().chain().rfind("разбор " + file.string() + ": ", 0), 0u) << bad.error().chain();

    fs::remove(file);
    // A directory in the file's place makes reading fail, which must be reported with a different
    // prefix from parse errors.
    fs::create_directory(file);
    auto unreadable = load_connections(file);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().chain().rfind("чтение " + file.string() + ": ", 0), 0u);
}

TEST(ConnectionsFile, SaveReplacesThroughSiblingAndOverwritesLeftover) {
    TempDir dir;
    const fs::path file = dir.path / "connections.toml";
    // A stale `.tmp` sibling left by an earlier save must be overwritten and gone after a
    // successful save.
    std::ofstream(dir.path / "connections.toml.tmp") << "junk from an earlier failed save";
    ASSERT_TRUE(save_connections(file, sample_tree()).ok());
    EXPECT_FALSE(fs::exists(dir.path / "connections.toml.tmp"));
    auto back = load_connections(file);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(**back, sample_tree());
}

TEST(TomlWriter, FloatsAreShortestAndReadBackExactly) {
    const std::pair<float, const char*> cases[] = {
        {14.0f, "14.0"}, {0.1f, "0.1"}, {13.3f, "13.3"}, {2.5f, "2.5"}, {-3.0f, "-3.0"}, {1e20f, "1e+20"},
    };
    // Floats are written in the shortest form. Whole numbers keep ".0" so TOML reads them back as
    // floats.
    for (auto [v, text] : cases) EXPECT_EQ(toml_out::float32(v), text);
    std::mt19937 rng(7);
    // 20000 random bit patterns from a fixed seed. Each finite value must read back as a double
    // that narrows to exactly the same float.
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f)) continue;
        auto doc = toml::parse("v = " + toml_out::float32(f));
        EXPECT_EQ(static_cast<float>(doc["v"].value<double>().value()), f) << toml_out::float32(f);
    }
}

TEST(TomlWriter, StringsQuoteEveryControlCharacter) {
    std::string all;
    // Every ASCII code from 1 to 0x7F, including control characters and DEL, plus Cyrillic and a
    // multibyte sequence. NUL is left out.
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    all += "Привет \xF0\x9F\x93\x81";
    auto doc = toml::parse("v = " + toml_out::quote(all));
    // quote() must escape all of them so the TOML basic string reads back byte for byte.
    EXPECT_EQ(doc["v"].value<std::string>().value(), all);
}

}  // namespace
}  // namespace varnolt
