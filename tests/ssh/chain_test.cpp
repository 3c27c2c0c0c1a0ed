// Jump-chain resolution over the saved tree.
#include <gtest/gtest.h>

#include "ssh/chain.h"

namespace varnolt {
namespace {

Connection conn(std::string name, std::string jump, std::string host = "", std::string password_enc = "") {
    Connection c;
    c.name = std::move(name);
    c.jump = std::move(jump);
    c.host = host.empty() ? c.name + ".example" : std::move(host);
    c.password_enc = std::move(password_enc);
    return c;
}

// Renders each hop as name@host in chain order, so comparing against an expected vector checks
// both which hops were chosen and their order.
std::vector<std::string> names(const ResolvedChain& chain) {
    std::vector<std::string> out;
    for (const auto& h : chain.hops) out.push_back(h.connection.name + "@" + h.connection.host);
    return out;
}

// Connections J1..J6 where Jn jumps to Jn+1 and J6 has no jump.
Folder row_of_six() {
    Folder root;
    for (int i = 1; i <= 6; ++i)
        root.connections.push_back(conn("J" + std::to_string(i), i < 6 ? "J" + std::to_string(i + 1) : ""));
    return root;
}

// Jump names are trimmed of spaces and tabs (" B\t", "  B "), and a blank jump yields no hops. B
// is found inside a subfolder, and for T→A→B the farthest hop B comes first.
TEST(ChainTest, ResolvesByNameFarthestFirst) {
    Folder root;
    root.connections.push_back(conn("A", " B\t"));
    Folder sub;
    sub.name = "sub";
    sub.connections.push_back(conn("B", ""));
    root.folders.push_back(sub);

    struct Case {
        const char* what;
        Connection target;
        std::vector<std::string> hops;
    };
    const Case cases[] = {
        {"no jump", conn("T", ""), {}},
        {"spaces only", conn("T", "   "), {}},
        {"two hops", conn("T", "A"), {"B@B.example", "A@A.example"}},
        {"trimmed name", conn("T", "  B "), {"B@B.example"}},
    };
    for (const auto& c : cases) {
        auto r = resolve_chain(c.target, root, nullptr);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().chain();
        EXPECT_EQ(names(*r), c.hops) << c.what;
    }
}

TEST(ChainTest, ErrorsInTheirOrder) {
    Folder six = row_of_six();
    Folder loop;
    loop.connections.push_back(conn("T", "A"));
    loop.connections.push_back(conn("A", "T"));

    struct Case {
        const char* what;
        Connection target;
        const Folder* root;
        std::string error;
    };
    Folder empty;
    // Loop detection counts the target itself, so T jumping to T fails even in an empty tree.
    const Case cases[] = {
        {"jumps to itself", conn("T", "T"), &empty, "цепочка узлов зациклена на «T»"},
        {"back to the target", conn("T", "A"), &loop, "цепочка узлов зациклена на «T»"},
        {"missing", conn("T", "nowhere"), &empty, "промежуточный узел «nowhere» не найден среди подключений"},
        {"six jump hosts", conn("T", "J1"), &six, "слишком длинная цепочка узлов (больше 5)"},
    };
    for (const auto& c : cases) {
        auto r = resolve_chain(c.target, *c.root, nullptr);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().chain(), c.error) << c.what;
    }
    // Five are accepted when the fifth has no jump.
    six.connections[4].jump = "";
    // With J5's jump cleared, T→J1 resolves through J1..J5, exactly five hops, and the first hop
    // is J5, the farthest.
    auto five = resolve_chain(conn("T", "J1"), six, nullptr);
    ASSERT_TRUE(five.ok());
    EXPECT_EQ(five->hops.size(), 5u);
    EXPECT_EQ(five->hops.front().connection.name, "J5");
}

// Three connections share the name X. The result "X@in-root" shows that the root's own connections
// are searched before its subfolders, and that the first match wins over the later root entry.
TEST(ChainTest, FirstMatchDepthFirstOwnConnectionsBeforeSubfolders) {
    Folder root;
    Folder sub;
    sub.connections.push_back(conn("X", "", "in-subfolder"));
    root.folders.push_back(sub);
    root.connections.push_back(conn("X", "", "in-root"));
    root.connections.push_back(conn("X", "", "second-in-root"));
    auto r = resolve_chain(conn("T", "X"), root, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(names(*r), std::vector<std::string>{"X@in-root"});
}

TEST(ChainTest, PasswordsDecryptedPerHopAndAFailureOnlyWarns) {
    Folder root;
    root.connections.push_back(conn("A", "B", "", "enc-a"));
    root.connections.push_back(conn("B", "", "", "bad"));
    int calls = 0;
    // Fails only for "bad", and calls counts every invocation, so the test can check that each
    // hop's password_enc is decrypted exactly once.
    DecryptPassword decrypt = [&](const std::string& enc) -> Result<Secret> {
        ++calls;
        if (enc == "bad") return Error("broken").wrap("расшифровка");
        return Secret("plain-" + enc);
    };
    auto r = resolve_chain(conn("T", "A"), root, decrypt);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->hops.size(), 2u);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(r->hops[0].password.empty());  // B: the one that failed
    EXPECT_EQ(r->hops[1].password.view(), "plain-enc-a");
    // The failed decryption does not abort resolution. Its wrapped error chain is kept in
    // password_error, prefixed with "Пароль: ".
    EXPECT_EQ(r->password_error, "Пароль: расшифровка: broken");
}

}  // namespace
}  // namespace varnolt
