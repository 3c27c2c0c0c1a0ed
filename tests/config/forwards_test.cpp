// Port-forward rows and the optional connection keys that carry them.
#include <gtest/gtest.h>

#include "config/connections.h"
#include "config/connections_forward.h"

namespace varnolt {
namespace {

using Kind = ForwardSpec::Kind;

// Each row is parsed, compared field by field, formatted to its canonical text and reparsed. The
// canonical text has an upper-case kind, one space, no trailing blanks and IPv6 addresses in
// brackets again.
TEST(ForwardRows, ParseAndFormatBack) {
    struct Case {
        const char* row;
        ForwardSpec spec;
        const char* formatted;
    };
    // The fields are kind, listen address, listen port, target host and target port. A D row has
    // an empty host and port 0, and R accepts listen port 0.
    const Case cases[] = {
        {"L 8080:db.internal:5432", {Kind::Local, "", 8080, "db.internal", 5432}, "L 8080:db.internal:5432"},
        {"l  0.0.0.0:8080:db:5432 ", {Kind::Local, "0.0.0.0", 8080, "db", 5432}, "L 0.0.0.0:8080:db:5432"},
        {"L [::1]:8080:[fe80::1]:22", {Kind::Local, "::1", 8080, "fe80::1", 22}, "L [::1]:8080:[fe80::1]:22"},
        {"R 9000:localhost:3000", {Kind::Remote, "", 9000, "localhost", 3000}, "R 9000:localhost:3000"},
        {"R 0:localhost:3000", {Kind::Remote, "", 0, "localhost", 3000}, "R 0:localhost:3000"},
        {"D 1080", {Kind::Dynamic, "", 1080, "", 0}, "D 1080"},
        {"D\t*:1080", {Kind::Dynamic, "*", 1080, "", 0}, "D *:1080"},
    };
    for (const Case& c : cases) {
        auto spec = parse_forward(c.row);
        ASSERT_TRUE(spec.ok()) << c.row << ": " << spec.error().chain();
        EXPECT_EQ(*spec, c.spec) << c.row;
        EXPECT_EQ(format_forward(*spec), c.formatted) << c.row;
        EXPECT_EQ(parse_forward(format_forward(*spec)).value(), c.spec) << c.row;
    }
}

// Each error text must contain the expected fragment. The cases cover a missing space after the
// kind, too few parts, port 0 for L, ports out of range or not numeric, an empty host, a space in
// the host, an empty address and an unclosed bracket.
TEST(ForwardRows, ErrorsSayWhatIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "пустая строка"},
        {"X 1:a:2", "строка начинается с L, R или D"},
        {"L8080:a:1", "нужно «L [адрес:]порт:хост:порт»"},
        {"L 8080", "нужно «L [адрес:]порт:хост:порт»"},
        {"L 8080:db", "нужно «L [адрес:]порт:хост:порт»"},
        {"L 0:db:1", "порт «0» не число от 1 до 65535"},
        {"L 70000:db:1", "порт «70000» не число от 1 до 65535"},
        {"L 80:db:http", "порт «http» не число от 1 до 65535"},
        {"L 80::1", "не указан хост"},
        {"L 80:d b:1", "пробел или управляющий символ"},
        {"D 1:2:3", "нужно «D [адрес:]порт»"},
        {"D :1080", "пустой адрес"},
        {"L [::1:80:a:1", "нет закрывающей «]»"},
    };
    for (const auto& [row, text] : cases) {
        auto spec = parse_forward(row);
        ASSERT_FALSE(spec.ok()) << row;
        EXPECT_NE(spec.error().chain().find(text), std::string::npos) << row << ": " << spec.error().chain();
    }
}

TEST(ForwardRows, ListenAddresses) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"L 80:h:1", "127.0.0.1", false},         {"L localhost:80:h:1", "127.0.0.1", false},
        {"L 10.1.2.3:80:h:1", "10.1.2.3", false}, {"D *:1080", "0.0.0.0", true},
        {"D 0.0.0.0:1080", "0.0.0.0", true},      {"D [::]:1080", "::", true},
    };
    for (const auto& [row, address, everywhere] : cases) {
        const ForwardSpec spec = parse_forward(row).value();
        EXPECT_EQ(local_listen_address(spec), address) << row;
        EXPECT_EQ(listens_everywhere(spec), everywhere) << row;
    }
}

TEST(ConnectionsFormat, ForwardKeysAreOptional) {
    Connection plain{"a", "h", 22, "u", "", "", ""};
    Connection with = plain;
    with.forwards = {"L 8080:db:5432", "D 1080"};
    with.forward_agent = true;
    // A connection with no forwards and forward_agent unset writes neither key.
    const std::string plain_text = serialize_connections(Folder{"R", {}, {plain}});
    // Written exactly as before the keys existed.
    EXPECT_EQ(plain_text,
              "name = \"R\"\nfolders = []\n\n[[connections]]\nname = \"a\"\nhost = \"h\"\nport = 22\nuser = \"u\"\n"
              "key_path = \"\"\npassword_enc = \"\"\njump = \"\"\n");
    const Folder tree{"R", {}, {with, plain}};
    const std::string text = serialize_connections(tree);
    // When present, the keys follow jump: forwards as an inline string array, then forward_agent.
    EXPECT_NE(text.find("forwards = [\"L 8080:db:5432\", \"D 1080\"]\nforward_agent = true\n"), std::string::npos)
        << text;
    EXPECT_EQ(parse_connections(text).value(), tree);
    // A row that no longer parses still loads, to be shown with its error.
    auto odd = parse_connections(
        "name = \"R\"\n[[connections]]\nname = \"a\"\nhost = \"h\"\nuser = \"u\"\nforwards = [\"Q nonsense\"]\n");
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->connections[0].forwards, std::vector<std::string>{"Q nonsense"});
    // Wrong types fail the document, as for every other key.
    EXPECT_FALSE(parse_connections("name = \"R\"\n[[connections]]\nname = \"a\"\nhost = \"h\"\nuser = \"u\"\n"
                                   "forwards = \"L 1:h:2\"\n")
                     .ok());
    EXPECT_FALSE(parse_connections("name = \"R\"\n[[connections]]\nname = \"a\"\nhost = \"h\"\nuser = \"u\"\n"
                                   "forwards = [1]\n")
                     .ok());
    EXPECT_FALSE(parse_connections("name = \"R\"\n[[connections]]\nname = \"a\"\nhost = \"h\"\nuser = \"u\"\n"
                                   "forward_agent = \"yes\"\n")
                     .ok());
}

}  // namespace
}  // namespace varnolt
