/*
 * Runs import_ssh_config over ssh_config files written into a temporary home folder. It checks the
 * imported folder's connections in order, the imported count and the skipped-item report. A table
 * of cases covers parsing rules, wildcard blocks, ProxyJump chains, forwards, Match, Include and
 * encoding faults. Further tests cover a missing config, name clashes with an existing tree, the
 * status text, and split_line and the pattern matchers on their own. Each Home owns one case's
 * folder and removes it when it goes out of scope.
 */
#include "import/ssh_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/file.h"
#include "base/path_text.h"

namespace varnolt::import {
namespace {

namespace fs = std::filesystem;

// A home folder with .ssh/ and the files a case writes there.
struct Home {
    fs::path path;
    Home() {
        // The process id and the object's address together keep parallel test processes and
        // coexisting Home objects from sharing a folder.
        path = fs::temp_directory_path() / ("varnolt-import-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(path / ".ssh");
    }
    // remove_all runs in the destructor, so a case's files vanish even when a failed ASSERT
    // returns early.
    ~Home() { fs::remove_all(path); }
    void write(const std::string& relative, const std::string& text) const {
        // relative is taken under .ssh; subfolders such as conf.d are created as needed.
        const fs::path file = path / ".ssh" / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // Home folder, .ssh folder and local user name "me". The cases expect ~ and %d to expand to
    // the home folder and %u to me.
    ImportOptions options() const { return ImportOptions{path, path / ".ssh", "me"}; }
    // Reads .ssh/config only. By default the import runs against default_tree(), so no name clash
    // arises unless a case passes a tree of its own.
    Result<ImportResult> run(const Folder& existing = default_tree()) const {
        return import_ssh_config(path / ".ssh" / "config", options(), existing);
    }
};

// Searches only f's top-level connections and returns the first with that exact name, or null.
const Connection* find(const Folder& f, const std::string& name) {
    for (const Connection& c : f.connections)
        if (c.name == name) return &c;
    return nullptr;
}

// A substring match, so a case can name just part of a skipped entry, such as a keyword or a line
// reference.
bool skipped_mentions(const ImportResult& r, const std::string& text) {
    for (const std::string& s : r.skipped)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

// One config file (and the files it includes) and what each imported
// connection must hold: {name, host, port, user, key_path, jump}.
struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // relative to ~/.ssh; "config" is read
    std::vector<Connection> expected;          // in folder order; forwards and agent flag checked too
    std::vector<std::string> skipped;          // texts the report must mention
};

// Positional build of an expected Connection. The empty string after key fills the field between
// key_path and jump; it stays empty in every expectation.
Connection conn(std::string name, std::string host, std::uint16_t port, std::string user, std::string key = "",
                std::string jump = "", std::vector<std::string> forwards = {}, bool agent = false) {
    return Connection{std::move(name), std::move(host), port,   std::move(user), std::move(key), "",
                      std::move(jump), std::move(forwards), agent};
}

TEST(SshConfigImport, ConfigFilesBecomeConnections) {
    // Stands in the expectations for the temporary home folder, whose real path is known only when
    // a case runs.
    const std::string home_mark = "@HOME@";
    // Each expected list is compared in folder order, so it also pins where made jump hops go:
    // after all aliases. Some worked cases follow. In the plain case, %r, %h and %u become deploy,
    // web.example.org and me, %% becomes %, and only the first IdentityFile counts. In the
    // wildcard case, *.corp's User and Port win over the alias block's later values, and each
    // pattern block is reported rather than imported. In the ProxyJump case, an unknown hop
    // becomes a connection named after its text plus "через" and the earlier hop.
    const std::vector<Case> cases = {
        {"plain hosts, defaults and token expansion",
         {{"config",
           "Host web\n  HostName web.example.org\n  Port 2222\n  User deploy\n  IdentityFile ~/.ssh/id_%r@%h_%u_%%\n"
           "  IdentityFile ~/.ssh/second\n\nHost bare\n"}},
         {conn("web", "web.example.org", 2222, "deploy", home_mark + "/.ssh/id_deploy@web.example.org_me_%"),
          conn("bare", "bare", 22, "")},
         {}},
        {"wildcard blocks apply with the first value winning; several aliases on one line",
         {{"config",
           "Host *.corp\n  User corpuser\n  Port 2200\nHost db.corp app.corp\n  User ignored\n  Port 1\n"
           "Host *\n  User everyone\n  IdentityFile %d/k\n"}},
         {conn("db.corp", "db.corp", 2200, "corpuser", home_mark + "/k"),
          conn("app.corp", "app.corp", 2200, "corpuser", home_mark + "/k")},
         {"Host *.corp (шаблон)", "Host * (шаблон)"}},
        {"keywords in any case, '=' separators, quotes, comments, CRLF lines",
         {{"config",
           "# comment\r\nHOST=q\r\n  hostname = \"quoted host\"\r\n  PORT=2022\r\n  User \"a b\" # trailing\r\n"
           "  identityFile \"~/My Keys/id\"\r\n"}},
         {conn("q", "quoted host", 2022, "a b", home_mark + "/My Keys/id")},
         {}},
        {"ProxyJump chains: aliases reused, other hops made, ssh:// and user@host:port forms",
         {{"config",
           "Host bastion\n  HostName gw.example.org\n  User jump\nHost inner\n  ProxyJump bastion\n"
           "Host deep\n  ProxyJump bastion,admin@mid.example.org:2222\n"
           "Host url\n  ProxyJump ssh://ops@[::1]:2200\nHost nojump\n  ProxyJump none\n"
           "Host *.example.org\n  User wild\n"}},
         {conn("bastion", "gw.example.org", 22, "jump"), conn("inner", "inner", 22, "", "", "bastion"),
          conn("deep", "deep", 22, "", "", "admin@mid.example.org:2222 через bastion"), conn("url", "url", 22, "", "",
          "ssh://ops@[::1]:2200"), conn("nojump", "nojump", 22, ""),
          conn("admin@mid.example.org:2222 через bastion", "mid.example.org", 2222, "admin", "", "bastion"),
          conn("ssh://ops@[::1]:2200", "::1", 2200, "ops")},
         {"Host *.example.org (шаблон)"}},
        {"a chain through an alias with a jump of its own gets a hop of its own",
         {{"config", "Host a\n  ProxyJump b\nHost b\nHost t\n  ProxyJump c,a\nHost c\n"}},
         {conn("a", "a", 22, "", "", "b"), conn("b", "b", 22, ""), conn("t", "t", 22, "", "", "a через c"),
          conn("c", "c", 22, ""), conn("a через c", "a", 22, "", "", "c")},
         {}},
        {"forwards and agent forwarding",
         {{"config",
           "Host f\n  LocalForward 8080 db:5432\n  LocalForward 0.0.0.0:8081 [::1]:80\n  RemoteForward 9000 "
           "localhost:3000\n  DynamicForward 1080\n  DynamicForward 127.0.0.1/1081\n  RemoteForward 9001\n"
           "  LocalForward 99999 x:1\n  ForwardAgent yes\nHost g\n  ForwardAgent no\n"}},
         {conn("f", "f", 22, "", "", "",
               {"L 8080:db:5432", "L 0.0.0.0:8081:[::1]:80", "R 9000:localhost:3000", "D 1080", "D 127.0.0.1:1081"},
               true),
          conn("g", "g", 22, "")},
         {"remoteforward «9001»", "localforward «99999 x:1»"}},
        {"Match blocks, ProxyCommand and unknown keywords are reported, not imported",
         {{"config",
           "ServerAliveInterval 30\nHost m\n  ProxyCommand nc %h %p\n  Compression yes\n  Compression no\n"
           "Match host m exec true\n  User nobody\nHost n\n  ProxyJump m\n  ProxyCommand nc x 1\n"}},
         {conn("m", "m", 22, ""), conn("n", "n", 22, "", "", "m")},
         {"ProxyCommand у m", "Match (", "compression (2)", "serveraliveinterval"}},
        {"Includes: relative to ~/.ssh, globs in sorted order, loops and folders reported",
         {{"config", "Include conf.d/*.conf\nInclude ~/.ssh/config\nInclude conf.d\nHost top\n"},
          {"conf.d/b.conf", "Host fromb\n  Include loop\n"},
          {"conf.d/a.conf", "Host froma\n  Port 2001\n"},
          {"loop", "Include conf.d/b.conf\n"}},
         {conn("froma", "froma", 2001, ""), conn("fromb", "fromb", 22, ""), conn("top", "top", 22, "")},
         {"зациклено", "conf.d"}},
        {"a line with an unclosed quote is reported, the rest imported",
         {{"config", "Host ok\n  User \"broken\nHost fine\n"}},
         {conn("ok", "ok", 22, ""), conn("fine", "fine", 22, "")},
         {"незакрытая кавычка"}},
        {"lines not in UTF-8 (a config in another encoding) are left out, a Host line with its block",
         {{"config", "Host \xf1\xe5\xf0\xe2\xe5\xf0\n  HostName elsewhere\nHost ok\n  User \xcf\xe5\xf2\xff\n  Port 2022\n"}},
         {conn("ok", "ok", 2022, "")},
         {"строка не в UTF-8", "config, строка 1)", "config, строка 4)"}},
        {"a bad port leaves the alias out", {{"config", "Host p\n  Port http\nHost q\n"}}, {conn("q", "q", 22, "")},
         {"p: порт «http»"}},
    };
    // SCOPED_TRACE tags every failure inside the loop with the case's description.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Home per case keeps one case's files out of the next.
        Home home;
        for (const auto& [name, text] : c.files) home.write(name, text);
        auto result = home.run();
        ASSERT_TRUE(result.ok()) << result.error().chain();
        // The expectations are copied so the home marker can be swapped for this run's folder
        // text.
        std::vector<Connection> expected = c.expected;
        const std::string home_text = display_path(home.path);
        // Key paths compared as paths: Windows joins with either separator.
        auto normal = [](std::string& key) {
            // lexically_normal folds separators and dot segments so both sides compare by path;
            // empty keys stay empty.
            if (!key.empty()) key = display_path(path_from_utf8(key).lexically_normal());
        };
        for (Connection& e : expected) {
            // Example: @HOME@/k becomes the home folder's display text followed by /k.
            if (e.key_path.starts_with(home_mark)) e.key_path = home_text + e.key_path.substr(home_mark.size());
            normal(e.key_path);
        }
        std::vector<Connection> got = result->folder.connections;
        for (Connection& g : got) normal(g.key_path);
        EXPECT_EQ(got, expected);
        // The count covers every connection made, including hops created for ProxyJump chains; in
        // the ProxyJump case that is seven.
        EXPECT_EQ(result->imported, expected.size());
        // On a miss, the whole status text is printed to show what was reported instead.
        for (const std::string& s : c.skipped) EXPECT_TRUE(skipped_mentions(*result, s)) << s << "\n" << import_status(*result);
    }
}

TEST(SshConfigImport, MissingFileIsAnError) {
    Home home;
    // No config was written, so reading fails, and the error chain starts with the read context.
    auto result = home.run();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().chain().starts_with("чтение ")) << result.error().chain();
}

TEST(SshConfigImport, ExistingTreeIsRespected) {
    Home home;
    // gw clashes with a connection the tree already holds, and the import folder's name clashes
    // with an existing folder.
    home.write("config", "Host db\n  ProxyJump gw\nHost gw\n");
    Folder tree = default_tree();
    tree.connections.push_back(conn("gw", "old.example.org", 22, "u"));
    tree.folders.push_back(Folder{"Импорт ssh_config", {}, {}});
    const Folder before = tree;
    // The tree passed in must come back unchanged; only the result's folder carries the renamed
    // entries.
    auto result = home.run(tree);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(tree, before);
    // A name the tree already uses gets a suffix, and the chain follows it:
    // jump hosts are found by name in the whole tree.
    EXPECT_EQ(result->folder.name, "Импорт ssh_config (2)");
    ASSERT_NE(find(result->folder, "gw (импорт)"), nullptr);
    EXPECT_EQ(find(result->folder, "db")->jump, "gw (импорт)");
    // Both hosts count as imported; the renames add nothing to the status.
    EXPECT_EQ(import_status(*result), "Импортировано 2 подключений");
}

TEST(SshConfigImport, ReportNamesWhatWasSkipped) {
    ImportResult r;
    r.imported = 3;
    EXPECT_EQ(import_status(r), "Импортировано 3 подключений");
    r.skipped = {"Host * (шаблон)", "Match (config, строка 4)"};
    EXPECT_EQ(import_status(r), "Импортировано 3 подключений; пропущено: Host * (шаблон); Match (config, строка 4)");
    // With twenty skipped entries the text ends with "and 8 more", so twelve are named and the
    // rest only counted.
    r.skipped.assign(20, "x");
    EXPECT_TRUE(import_status(r).ends_with("; и ещё 8")) << import_status(r);
}

TEST(SshConfigLine, SplitsAsOpenSshDoes) {
    struct Row {
        const char* line;
        const char* keyword;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"Host a b", "host", {"a", "b"}},
        {"  HostName=x", "hostname", {"x"}},
        {"Port = 22", "port", {"22"}},
        {"IdentityFile \"a b\" c", "identityfile", {"a b", "c"}},
        {"User x # note", "user", {"x"}},
        {"# only a comment", "", {}},
        {"   \t", "", {}},
        {"LocalForward\t8080  h:1\r", "localforward", {"8080", "h:1"}},
    };
    // Keywords come back lower-cased. Whitespace or '=' separates words, and quotes group words
    // and are removed. '#' starts a comment and a trailing carriage return is dropped. Blank or
    // comment-only lines give an empty keyword and no arguments.
    for (const Row& r : rows) {
        auto line = split_line(r.line);
        ASSERT_TRUE(line.ok()) << r.line;
        EXPECT_EQ(line->keyword, r.keyword) << r.line;
        EXPECT_EQ(line->args, r.args) << r.line;
    }
    // An unclosed quote is an error rather than a truncated argument.
    EXPECT_FALSE(split_line("User \"open").ok());
}

TEST(SshConfigPattern, MatchesAsOpenSshDoes) {
    // Matching ignores case: *.corp matches db.CORP.
    EXPECT_TRUE(match_pattern("*.corp", "db.CORP"));
    EXPECT_TRUE(match_pattern("h?st", "host"));
    EXPECT_FALSE(match_pattern("h?st", "hoost"));
    EXPECT_TRUE(match_pattern("*a*b*", "xxaxxbxx"));
    EXPECT_FALSE(match_pattern("*a*b", "xxaxxbxxc"));
    // A negated pattern that matches vetoes the whole list, and a list made only of negations
    // matches nothing.
    EXPECT_TRUE(match_host_patterns({"*.corp", "!bad.corp"}, "ok.corp"));
    EXPECT_FALSE(match_host_patterns({"*.corp", "!bad.corp"}, "bad.corp"));
    EXPECT_FALSE(match_host_patterns({"!x"}, "y"));
    // No blow-up on a pattern made to back-track.
    EXPECT_FALSE(match_pattern(std::string(200, '*') + "b", std::string(5000, 'a')));
}

}  // namespace
}  // namespace varnolt::import
