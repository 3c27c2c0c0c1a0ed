/*
 * Draws the connection sidebar: a search box above either the folder tree or a flat list of search
 * hits. Nothing in the tree is modified here. Every click, menu choice and drop is appended to
 * `actions` as a TreeAction, addressed by folder index path and connection index, for the caller
 * to apply later. Drag and drop carries the source location as 32-bit words, which the receiving
 * folder decodes. The rename window only reports OK or Cancel; apply_folder_rename is the separate
 * step that changes the name.
 */
#include "connections/sidebar.h"

#include <imgui.h>

#include <cstdint>
#include <cstring>

#include "base/literal_text.h"
#include "connections/search.h"
#include "connections/widgets.h"

namespace varnolt {

namespace ta = tree_action;

namespace {

constexpr float kGhostFontSize = 14.0f;
constexpr float kGhostOffset = 14.0f;
constexpr float kGhostPadding = 4.0f;
constexpr float kGhostRounding = 4.0f;
constexpr float kDropOutline = 1.5f;
constexpr float kDropRounding = 2.0f;

// The payload as flat bytes (ImGui copies payloads): index, then the path.
std::vector<std::uint32_t> encode_payload(const TreePath& path, std::size_t index) {
    std::vector<std::uint32_t> out;
    out.reserve(path.size() + 1);
    // Putting the index first means a payload is never empty; for example, index 3 in folder {1,
    // 0} encodes as {3, 1, 0}, and a root-level connection as one word.
    out.push_back(static_cast<std::uint32_t>(index));
    for (std::size_t i : path) out.push_back(static_cast<std::uint32_t>(i));
    return out;
}

bool decode_payload(const ImGuiPayload* p, TreePath& path, std::size_t& index) {
    // Rejects a missing payload, one shorter than a word, or one that is not a whole number of
    // words, so v[0] below always exists.
    if (!p || p->DataSize < static_cast<int>(sizeof(std::uint32_t)) || p->DataSize % sizeof(std::uint32_t) != 0)
        return false;
    const std::size_t n = static_cast<std::size_t>(p->DataSize) / sizeof(std::uint32_t);
    std::vector<std::uint32_t> v(n);
    // The bytes are copied into a vector of words instead of being read in place from ImGui's
    // buffer.
    std::memcpy(v.data(), p->Data, static_cast<std::size_t>(p->DataSize));
    index = v[0];
    path.assign(v.begin() + 1, v.end());
    return true;
}

// The ghost of a dragged row, above every window, offset from the pointer.
void draw_drag_ghost(const std::string& text) {
    ImDrawList* dl = ImGui::GetForegroundDrawList();  // the "dnd_ghost" layer
    ImFont* font = ImGui::GetFont();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const ImVec2 pos(mouse.x + kGhostOffset, mouse.y + kGhostOffset);
    // A wrap width of FLT_MAX disables wrapping. The size is measured at the ghost's own font
    // size, so the frame fits the drawn text.
    const ImVec2 size = font->CalcTextSizeA(kGhostFontSize, FLT_MAX, 0.0f, text.c_str());
    const ImVec2 a(pos.x - kGhostPadding, pos.y - kGhostPadding);
    const ImVec2 b(pos.x + size.x + kGhostPadding, pos.y + size.y + kGhostPadding);
    dl->AddRectFilled(a, b, ImGui::GetColorU32(ImGuiCol_WindowBg), kGhostRounding);
    dl->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), kGhostRounding);
    dl->AddText(font, kGhostFontSize, pos, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
}

// One connection row, in the tree or in the search results.
void connection_row(const char* text, const TreePath& path, std::size_t index, const ConnectionEditor& editor,
                    const char* tooltip, std::vector<TreeAction>& actions) {
    ImGui::PushID(static_cast<int>(index));
    // Selection compares folder path and index, so a search hit is highlighted exactly when the
    // same connection is selected in the tree.
    const bool selected = editor.selection && editor.selection->path == path && editor.selection->index == index;
    const bool clicked = literal_selectable("##row", text, selected, ImGuiSelectableFlags_AllowDoubleClick);
    // On a double-click frame the selectable also reports a click; the else branch makes that
    // frame push only Connect.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        actions.push_back(ta::Connect{path, index});
    } else if (clicked) {
        actions.push_back(ta::SelectConnection{path, index});
    }
    // Only search hits pass a tooltip (their folder). It is hidden while dragging so it does not
    // overlap the ghost.
    if (tooltip && ImGui::IsItemHovered() && !ImGui::IsMouseDragging(ImGuiMouseButton_Left))
        ImGui::SetTooltip("%s", tooltip);
    // The default preview tooltip is turned off, and the custom ghost is drawn in its place every
    // frame the drag lasts.
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        const auto payload = encode_payload(path, index);
        ImGui::SetDragDropPayload(kConnectionPayload, payload.data(), payload.size() * sizeof(std::uint32_t));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        draw_drag_ghost(text);
        ImGui::EndDragDropSource();
    }
    if (ImGui::BeginPopupContextItem("row_menu")) {
        if (ImGui::MenuItem("Подключиться")) actions.push_back(ta::Connect{path, index});
        if (ImGui::MenuItem("Дублировать")) actions.push_back(ta::DuplicateConnection{path, index});
        if (ImGui::MenuItem("Удалить")) actions.push_back(ta::DeleteConnection{path, index});
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

void folder_drop_target(const TreePath& path, std::vector<TreeAction>& actions) {
    if (!ImGui::BeginDragDropTarget()) return;
    // AcceptBeforeDelivery returns the payload while the drag is still hovering, so the outline
    // shows before release. The move is queued only once the payload is delivered.
    const ImGuiPayload* p = ImGui::AcceptDragDropPayload(
        kConnectionPayload, ImGuiDragDropFlags_AcceptBeforeDelivery | ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
    if (p) {
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ImGui::GetColorU32(ImGuiCol_DragDropTarget), kDropRounding, 0,
                                            kDropOutline);
        TreePath source;
        std::size_t index = 0;
        if (p->IsDelivery() && decode_payload(p, source, index))
            actions.push_back(ta::MoveConnection{std::move(source), index, path});
    }
    ImGui::EndDragDropTarget();
}

void folder_menu(const TreePath& path, std::vector<TreeAction>& actions) {
    if (!ImGui::BeginPopupContextItem("folder_menu")) return;
    if (ImGui::MenuItem("Новое подключение")) actions.push_back(ta::NewConnection{path});
    if (ImGui::MenuItem("Новая папка")) actions.push_back(ta::NewFolder{path});
    // The root, with its empty path, can receive new items but offers no rename or delete.
    if (!path.empty()) {
        if (ImGui::MenuItem("Переименовать")) actions.push_back(ta::RenameFolder{path});
        if (ImGui::MenuItem("Удалить папку")) actions.push_back(ta::DeleteFolder{path});
    }
    ImGui::EndPopup();
}

void draw_folder(const Folder& f, TreePath& path, const ConnectionEditor& editor, std::vector<TreeAction>& actions) {
    // The open state is kept per path; nested ids already carry the parents.
    ImGui::PushID(path.empty() ? -1 : static_cast<int>(path.back()));
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_SpanAvailWidth;
    if (path.empty()) flags |= ImGuiTreeNodeFlags_DefaultOpen;
    const bool open = ImGui::TreeNodeEx("folder", flags, "%s", f.name.c_str());
    folder_drop_target(path, actions);
    folder_menu(path, actions);
    // Subfolders are drawn before the folder's own connections, the reverse of the order in which
    // search lists hits.
    if (open) {
        for (std::size_t i = 0; i < f.folders.size(); ++i) {
            path.push_back(i);
            draw_folder(f.folders[i], path, editor, actions);
            path.pop_back();
        }
        for (std::size_t i = 0; i < f.connections.size(); ++i)
            connection_row(f.connections[i].name.c_str(), path, i, editor, nullptr, actions);
        ImGui::TreePop();
    }
    ImGui::PopID();
}

}  // namespace

void draw_sidebar(const Folder& tree, std::string& search, const ConnectionEditor& editor,
                  std::vector<TreeAction>& actions) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    widgets::input_text("##search", "Поиск", search);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::BeginChild("tree_scroll", ImVec2(0.0f, 0.0f), false);
    const std::string_view query = search_query(search);
    // A blank query shows the tree; any other query searches the whole tree again on every frame.
    if (query.empty()) {
        TreePath path;
        draw_folder(tree, path, editor, actions);
    } else {
        const std::vector<SearchHit> hits = search_tree(tree, query);
        if (hits.empty()) ImGui::TextUnformatted("Ничего не найдено");
        // connection_row's own id is just the connection index, which repeats across folders. The
        // "hits" scope and the per-hit ids keep those rows distinct.
        ImGui::PushID("hits");
        for (std::size_t i = 0; i < hits.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            connection_row(hits[i].row.c_str(), hits[i].path, hits[i].index, editor, hits[i].folder.c_str(), actions);
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

// Returns Open on every frame until OK or Cancel is pressed. Typing edits rename.name directly, so
// on Cancel the caller is the one who discards it.
RenameOutcome draw_rename_window(FolderRename& rename) {
    RenameOutcome out = RenameOutcome::Open;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Centred horizontally and at 40% of the work area's height, but only when the window appears,
    // so it can be moved afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.4f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::Begin("Переименовать папку", nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // Moves keyboard focus into the name field on the first frame, so typing starts at once.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(260.0f);
    widgets::input_text("##folder_name", nullptr, rename.name);
    if (ImGui::Button("OK")) out = RenameOutcome::Ok;
    ImGui::SameLine();
    if (ImGui::Button("Отмена")) out = RenameOutcome::Cancel;
    ImGui::End();
    return out;
}

bool apply_folder_rename(Folder& tree, const FolderRename& rename) {
    // A path that no longer resolves to a folder returns false and changes nothing.
    Folder* f = find_folder(tree, rename.path);
    if (!f) return false;
    f->name = rename.name;
    return true;
}

}  // namespace varnolt
