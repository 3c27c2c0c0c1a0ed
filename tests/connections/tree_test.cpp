/*
 * Runs apply_tree_action against a sample folder tree held in a World, together with the
 * connection editor and an optional folder rename. Each case applies tree actions in order. It
 * checks the returned TreeEffects flags (save, show_manager, connect) and the resulting tree,
 * editor selection and rename state. World::open_editor leaves the editor mid-edit, with a typed
 * password and forget_password set, so a case can see whether an action resets that state or keeps
 * it.
 */
#include "connections/tree.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace varnolt {
namespace {

namespace ta = tree_action;
using testing::conn;
using testing::sample_tree;

struct World {
    Folder tree = sample_tree();
    ConnectionEditor editor;
    std::optional<FolderRename> rename;
    TreeEffects apply(const TreeAction& a) { return apply_tree_action(tree, TreeUi{editor, rename}, a); }
    // Points the editor at the connection at path and index by position. find_connection is
    // dereferenced without a check, so the caller must name an existing connection. The typed
    // password and the forget flag are set so later checks can tell whether an action cleared or
    // kept them.
    void open_editor(TreePath path, std::size_t index) {
        editor.selection = EditorSelection{path, index};
        editor.working = *find_connection(tree, path, index);
        editor.password.assign("typed");
        editor.forget_password = true;
    }
};

// Lists the names in one folder's own connections, in order, without descending into subfolders.
std::vector<std::string> names(const Folder& f) {
    std::vector<std::string> out;
    for (const Connection& c : f.connections) out.push_back(c.name);
    return out;
}

TEST(TreeActions, CreateAppendsAndOpensNewConnectionInEditor) {
    World w;
    // Folder 0 of the sample tree already has one subfolder, so the new folder lands at index 1
    // with the default name and no contents.
    auto fx = w.apply(ta::NewFolder{{0}});
    EXPECT_TRUE(fx.save);
    ASSERT_EQ(w.tree.folders[0].folders.size(), 2u);
    EXPECT_EQ(w.tree.folders[0].folders[1], (Folder{"Новая папка", {}, {}}));

    // The editor is open on another entry first, so the checks below show that creating a
    // connection replaces its selection, working copy and password state.
    w.open_editor({}, 0);
    fx = w.apply(ta::NewConnection{{1}});
    EXPECT_TRUE(fx.save);
    EXPECT_TRUE(fx.show_manager);
    Connection expected;
    expected.name = "Новое подключение";
    ASSERT_EQ(w.tree.folders[1].connections.size(), 1u);
    EXPECT_EQ(w.tree.folders[1].connections[0], expected);
    // The default-constructed Connection carries port 22, so the equality above also pins that
    // default.
    EXPECT_EQ(w.tree.folders[1].connections[0].port, 22);
    EXPECT_EQ(w.editor.selection, (EditorSelection{{1}, 0}));
    EXPECT_EQ(w.editor.working, expected);
    EXPECT_TRUE(w.editor.password.empty());
    EXPECT_FALSE(w.editor.forget_password);
}

TEST(TreeActions, DeletesCloseTheEditorAndTheRootStays) {
    World w;
    w.open_editor({0}, 1);
    // The editor pointed at index 1 by position. Deleting index 0 shifts a1 down to index 0, so
    // the editor closes instead of following it.
    auto fx = w.apply(ta::DeleteConnection{{0}, 0});
    EXPECT_TRUE(fx.save);
    EXPECT_EQ(names(w.tree.folders[0]), std::vector<std::string>{"a1"});
    EXPECT_FALSE(w.editor.is_open());
    EXPECT_FALSE(w.editor.selection);

    w.open_editor({}, 0);
    w.rename = FolderRename{{1}, "C"};
    // Removing folder 0 shifts the remaining top-level folder C from index 1 to index 0.
    fx = w.apply(ta::DeleteFolder{{0}});
    EXPECT_TRUE(fx.save);
    ASSERT_EQ(w.tree.folders.size(), 1u);
    EXPECT_EQ(w.tree.folders[0].name, "C");
    EXPECT_FALSE(w.editor.is_open());
    // The open rename pointed at C by position; C has moved, so it closes.
    EXPECT_FALSE(w.rename);

    const Folder before = w.tree;
    // An empty path names the root, which cannot be deleted: no save is asked for and the tree
    // stays equal to the copy taken above.
    fx = w.apply(ta::DeleteFolder{{}});
    EXPECT_FALSE(fx.save);
    EXPECT_EQ(w.tree, before);
}

TEST(TreeActions, StalePathsDoNothing) {
    // Every action names a folder or connection index past the end of the sample tree. Each one
    // must leave the tree, the open editor and the closed rename untouched, and ask for neither
    // save nor connect.
    const TreeAction stale[] = {
        ta::NewFolder{{5}},          ta::NewConnection{{0, 3}},       ta::DeleteFolder{{0, 0, 0}},
        ta::DeleteConnection{{}, 9}, ta::RenameFolder{{2}},           ta::SelectConnection{{0}, 2},
        ta::Connect{{1}, 0},         ta::DuplicateConnection{{7}, 0}, ta::MoveConnection{{0}, 5, {}},
    };
    for (const TreeAction& a : stale) {
        World w;
        w.open_editor({}, 1);
        const auto fx = w.apply(a);
        // a.index() is the variant's alternative number, which tells which stale action failed.
        EXPECT_EQ(w.tree, sample_tree()) << a.index();
        EXPECT_FALSE(fx.save) << a.index();
        EXPECT_FALSE(fx.connect) << a.index();
        EXPECT_TRUE(w.editor.is_open()) << a.index();
        EXPECT_FALSE(w.rename) << a.index();
    }
}

TEST(TreeActions, DuplicateInsertsCopiesAfterTheEntryAndKeepsTheEditorOnItsConnection) {
    World w;
    // The key and the stored secret are set on r0 so the copies can be seen to carry them over.
    w.tree.connections[0].password_enc = "secret-blob";
    w.tree.connections[0].key_path = "/k";
    w.open_editor({}, 1);  // r1, after the copied entry
    // Each copy is inserted at index 1, right after its source. The second copy pushes the first
    // to index 2, and r1 moves from index 1 to 3; the editor's selection index follows it.
    EXPECT_TRUE(w.apply(ta::DuplicateConnection{{}, 0}).save);
    EXPECT_TRUE(w.apply(ta::DuplicateConnection{{}, 0}).save);
    EXPECT_EQ(names(w.tree), (std::vector<std::string>{"r0", "r0 (копия)", "r0 (копия)", "r1"}));
    EXPECT_EQ(w.tree.connections[1].password_enc, "secret-blob");
    EXPECT_EQ(w.tree.connections[2].key_path, "/k");
    EXPECT_EQ(w.editor.selection, (EditorSelection{{}, 3}));
    EXPECT_EQ(find_connection(w.tree, w.editor.selection->path, w.editor.selection->index)->name, "r1");

    // Copying a copy appends the suffix once more rather than numbering it.
    w.apply(ta::DuplicateConnection{{}, 1});
    EXPECT_EQ(w.tree.connections[2].name, "r0 (копия) (копия)");
}

TEST(TreeActions, MoveAppendsToDestinationRestoresOnStaleDestinationAndClosesEditor) {
    World w;
    w.open_editor({}, 0);
    // r0 leaves the root and is appended after b0 in folder {0,0}. The root keeps only r1, and the
    // open editor closes.
    auto fx = w.apply(ta::MoveConnection{{}, 0, {0, 0}});
    EXPECT_TRUE(fx.save);
    EXPECT_EQ(names(w.tree), std::vector<std::string>{"r1"});
    EXPECT_EQ(names(w.tree.folders[0].folders[0]), (std::vector<std::string>{"b0", "r0"}));
    EXPECT_FALSE(w.editor.is_open());

    World same;
    same.open_editor({0}, 0);
    // Source and destination are the same folder, so nothing changes: no save, and the editor
    // stays open.
    fx = same.apply(ta::MoveConnection{{0}, 0, {0}});
    EXPECT_FALSE(fx.save);
    EXPECT_EQ(same.tree, sample_tree());
    EXPECT_TRUE(same.editor.is_open());

    World stale;
    stale.open_editor({0}, 0);
    // The destination does not exist. The connection is put back at its old place, so the tree
    // equals the sample, yet save is still reported and the editor closes.
    fx = stale.apply(ta::MoveConnection{{0}, 0, {9}});
    EXPECT_TRUE(fx.save);
    EXPECT_EQ(stale.tree, sample_tree());
    EXPECT_FALSE(stale.editor.is_open());
}

TEST(TreeActions, SelectRenameAndConnect) {
    World w;
    w.open_editor({}, 0);
    // Selecting loads b0 into the editor, resets the typed password and the forget flag, and asks
    // to show the manager, without a save.
    auto fx = w.apply(ta::SelectConnection{{0, 0}, 0});
    EXPECT_TRUE(fx.show_manager);
    EXPECT_FALSE(fx.save);
    EXPECT_EQ(w.editor.working->name, "b0");
    EXPECT_TRUE(w.editor.password.empty());
    EXPECT_FALSE(w.editor.forget_password);

    // The rename state is prefilled with the folder's current name B and the path it was opened
    // for.
    w.apply(ta::RenameFolder{{0, 0}});
    ASSERT_TRUE(w.rename);
    EXPECT_EQ(w.rename->name, "B");
    EXPECT_EQ(w.rename->path, (TreePath{0, 0}));

    // Connect hands back a copy of the target connection for the caller to open; the tree is not
    // saved.
    fx = w.apply(ta::Connect{{0}, 1});
    ASSERT_TRUE(fx.connect);
    EXPECT_EQ(fx.connect->name, "a1");
    EXPECT_FALSE(fx.save);
}

TEST(TreeActions, SaveStatusIsEmptyOnSuccessAndNamesTheError) {
    // An OK Status yields an empty message. For an error, the fixed prefix is followed by the
    // wrapped chain, outer context first.
    EXPECT_EQ(tree_save_status(Status()), "");
    EXPECT_EQ(tree_save_status(Error("нет места").wrap("запись x")), "Не удалось сохранить: запись x: нет места");
}

}  // namespace
}  // namespace varnolt
