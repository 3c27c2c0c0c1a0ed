/*
 * Tests the connection editor's save flow and its helper functions. open_on copies one connection
 * out of a tree into the editor's working copy. apply_editor_save writes that copy back and
 * decides password_enc from the typed password, the forget flag and the encryption callback; a
 * rename is carried into matching jump fields. editor_save_status turns the save result and the
 * write status into status text. Jump choices, the key dialog's start folder and port-forward rows
 * are tested too.
 */
#include "connections/editor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "connections/tree.h"
#include "fixture.h"

namespace varnolt {
namespace {

using testing::conn;

// The "enc:" prefix makes the encrypted value predictable for the assertions; the failing version
// always returns an error.
Result<std::string> fake_encrypt(const Secret& s) { return "enc:" + std::string(s.view()); }
Result<std::string> failing_encrypt(const Secret&) { return Error("хранилище заблокировано"); }

// Requires a connection at path/index, because the result of find_connection is dereferenced
// without a check.
ConnectionEditor open_on(const Folder& tree, std::vector<std::size_t> path, std::size_t index) {
    ConnectionEditor e;
    e.selection = EditorSelection{path, index};
    e.working = *find_connection(tree, path, index);
    return e;
}

TEST(EditorSave, PasswordDecisions) {
    struct Case {
        const char* what;
        std::string stored, typed;
        bool forget;
        EncryptPassword encrypt;
        std::string expect_enc;
        bool expect_error;
    };
    // A typed password is always encrypted, even with forget set. Forget with an empty field
    // clears the stored value, and an empty field alone keeps it. If encryption fails, the old
    // value stays and password_error is set.
    const Case cases[] = {
        {"typed password is encrypted", "", "pw", false, fake_encrypt, "enc:pw", false},
        {"typed password wins over forget", "old", "new", true, fake_encrypt, "enc:new", false},
        {"forget with empty field removes it", "old", "", true, fake_encrypt, "", false},
        {"nothing typed keeps it", "old", "", false, fake_encrypt, "old", false},
        {"encrypt failure keeps the old value", "old", "new", false, failing_encrypt, "old", true},
    };
    for (const Case& c : cases) {
        Folder tree = testing::sample_tree();
        tree.connections[0].password_enc = c.stored;
        ConnectionEditor e = open_on(tree, {}, 0);
        e.working->host = "changed.example";
        e.password.assign(c.typed);
        e.forget_password = c.forget;
        const EditorSaveResult r = apply_editor_save(e, tree, c.encrypt);
        EXPECT_TRUE(r.ran) << c.what;
        EXPECT_EQ(tree.connections[0].password_enc, c.expect_enc) << c.what;
        EXPECT_EQ(e.working->password_enc, c.expect_enc) << c.what;
        EXPECT_EQ(tree.connections[0].host, "changed.example") << c.what;  // other edits are saved anyway
        // The typed password and the forget flag are reset after every save, whatever the outcome.
        EXPECT_TRUE(e.password.empty()) << c.what;
        EXPECT_FALSE(e.forget_password) << c.what;
        EXPECT_EQ(r.password_error.has_value(), c.expect_error) << c.what;
    }
}

TEST(EditorSave, StatusAfterWrite) {
    EditorSaveResult ok{true, std::nullopt};
    EditorSaveResult pw{true, std::string("Пароль не сохранён: хранилище заблокировано")};
    const Status written;
    const Status failed = Error("диск полон");
    EXPECT_EQ(editor_save_status(ok, written), "");
    EXPECT_EQ(editor_save_status(pw, written), "Пароль не сохранён: хранилище заблокировано");
    // A write failure outranks a password error. The password message shows only when the write
    // succeeded, and full success gives empty text.
    EXPECT_EQ(editor_save_status(pw, failed), "Не удалось сохранить: диск полон");
    EXPECT_EQ(editor_save_status(ok, failed), "Не удалось сохранить: диск полон");
}

TEST(EditorSave, RenamePropagatesToJumpFieldsExactly) {
    Folder tree = testing::sample_tree();
    // These jumps test matching: "r0" matches exactly, "R0" differs in case and " r0" has a
    // leading space.
    tree.folders[1].connections = {conn("c0", "h", "u", "r0"), conn("c1", "h", "u", "R0"), conn("c2", "h", "u", " r0")};
    ConnectionEditor e = open_on(tree, {}, 0);
    e.working->name = "gateway";
    apply_editor_save(e, tree, fake_encrypt);
    EXPECT_EQ(tree.connections[0].name, "gateway");
    EXPECT_EQ(tree.folders[0].connections[1].jump, "gateway");  // a1
    EXPECT_EQ(tree.folders[1].connections[0].jump, "gateway");
    EXPECT_EQ(tree.folders[1].connections[1].jump, "R0");   // differs in case: left alone
    EXPECT_EQ(tree.folders[1].connections[2].jump, " r0");  // not exactly equal
}

TEST(EditorSave, UnnamedConnectionRenameLeavesDirectConnectionsDirect) {
    Folder tree = testing::sample_tree();
    // Jump fields that are empty must not be rewritten when an unnamed connection gets a name.
    tree.connections[0].name = "";
    ConnectionEditor e = open_on(tree, {}, 0);
    e.working->name = "named";
    apply_editor_save(e, tree, fake_encrypt);
    EXPECT_EQ(tree.connections[1].jump, "");
    EXPECT_EQ(tree.folders[0].connections[0].jump, "");
}

TEST(EditorSave, NoSelectionDoesNothingAndStaleSelectionLeavesTree) {
    Folder tree = testing::sample_tree();
    ConnectionEditor closed;
    // A default editor has no selection, so nothing runs.
    EXPECT_FALSE(apply_editor_save(closed, tree, fake_encrypt).ran);

    ConnectionEditor e = open_on(tree, {}, 0);
    // A path that no longer exists still counts as run but changes nothing in the tree.
    e.selection = EditorSelection{{9}, 0};
    e.working->name = "x";
    EXPECT_TRUE(apply_editor_save(e, tree, fake_encrypt).ran);
    EXPECT_EQ(tree, testing::sample_tree());
}

TEST(EditorJump, ChoicesAreDepthFirstWithoutTheCurrentNameAndKeepDuplicates) {
    Folder tree = testing::sample_tree();
    // folders[1] is C, so b0 now appears in both A/B and C.
    tree.folders[1].connections = {conn("b0")};
    // Choices follow depth-first order with own connections before subfolders: r0, r1, A's
    // connections, then B, then C. The current name is left out and duplicates stay.
    EXPECT_EQ(jump_choices(tree, "a0"), (std::vector<std::string>{"r0", "r1", "a1", "b0", "b0"}));
    EXPECT_EQ(jump_choices(tree, "b0"), (std::vector<std::string>{"r0", "r1", "a0", "a1"}));
}

TEST(EditorKeyDialog, StartFolder) {
    namespace fs = std::filesystem;
    const fs::path tmp = fs::temp_directory_path() / ("varnolt-editor-" + std::to_string(::getpid()));
    fs::create_directories(tmp / "keys");
    fs::create_directories(tmp / "home" / ".ssh");
    const fs::path home = tmp / "home";
    const fs::path empty_home = tmp / "keys";  // has no .ssh
    // The path is trimmed, and its parent is used if that folder exists. A missing parent or a
    // bare file name falls back to home/.ssh. With no .ssh folder, or no home, the result is
    // nullopt.
    EXPECT_EQ(key_dialog_start_folder("  " + (tmp / "keys" / "id").string() + " ", home), tmp / "keys");
    EXPECT_EQ(key_dialog_start_folder((tmp / "missing" / "id").string(), home), home / ".ssh");
    EXPECT_EQ(key_dialog_start_folder("", home), home / ".ssh");
    EXPECT_EQ(key_dialog_start_folder("id_rsa", home), home / ".ssh");
    EXPECT_EQ(key_dialog_start_folder("", empty_home), std::nullopt);
    EXPECT_EQ(key_dialog_start_folder("", std::nullopt), std::nullopt);
    fs::remove_all(tmp);
}

// Each row of "Пересылка портов" is checked as it is typed.
TEST(EditorForwards, RowsShowTheirErrorOrWarning) {
    struct Case {
        const char* stored;
        char kind;
        const char* rest;
        const char* error;  // a part of the error text; "" for none
        bool warning;
    };
    const Case cases[] = {
        {"L ", 'L', "", "", false},  // a fresh row says nothing yet
        {"L 8080:db:5432", 'L', "8080:db:5432", "", false},
        {"R 9000:localhost:3000", 'R', "9000:localhost:3000", "", false},
        {"D 1080", 'D', "1080", "", false},
        {"D 0.0.0.0:1080", 'D', "0.0.0.0:1080", "", true},
        {"L *:8080:db:5432", 'L', "*:8080:db:5432", "", true},
        {"L 8080:db", 'L', "8080:db", "нужно", false},
        {"D 99999", 'D', "99999", "порт «99999»", false},
    };
    for (const Case& c : cases) {
        const ForwardRow row = forward_row(c.stored);
        EXPECT_EQ(row.kind, c.kind) << c.stored;
        EXPECT_EQ(row.rest, c.rest) << c.stored;
        EXPECT_NE(row.error.find(c.error), std::string::npos) << c.stored << ": " << row.error;
        EXPECT_EQ(row.error.empty(), std::string(c.error).empty()) << c.stored << ": " << row.error;
        EXPECT_EQ(row.warning == kEveryAddressWarning, c.warning) << c.stored;
        // forward_row_text rebuilds exactly the stored text from the kind and the rest.
        if (!row.rest.empty()) EXPECT_EQ(forward_row_text(row.kind, row.rest), c.stored);
    }
}

TEST(EditorForwards, SaveKeepsRowsAsTypedAndDropsEmptyOnes) {
    Folder tree = testing::sample_tree();
    ConnectionEditor e = open_on(tree, {}, 0);
    // On save, rows whose text after the kind is blank are dropped. Rows that fail to parse, such
    // as "D 99999", are kept as typed.
    e.working->forwards = {"L 8080:db:5432", "L ", "D 99999", "  "};
    e.working->forward_agent = true;
    ASSERT_TRUE(apply_editor_save(e, tree, fake_encrypt).ran);
    const std::vector<std::string> kept = {"L 8080:db:5432", "D 99999"};
    EXPECT_EQ(tree.connections[0].forwards, kept);
    EXPECT_TRUE(tree.connections[0].forward_agent);
    // The working copy is updated as well, so the editor shows what was saved.
    EXPECT_EQ(e.working->forwards, kept);
}

}  // namespace
}  // namespace varnolt
