// Native file and folder dialogs. They block the GUI thread while open, as a
// modal dialog does. A dialog that is cancelled, or that cannot be shown,
// gives no choice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnolt::platform {

struct FileFilter {
    std::string name;                     // e.g. "Шрифты"
    std::vector<std::string> extensions;  // without the dot: "ttf", "otf"
};

struct FileDialog {
    std::string title;
    std::optional<std::filesystem::path> start_folder;  // none: the dialog's default
    std::vector<FileFilter> filters;                    // empty: every file
};

std::optional<std::filesystem::path> open_file_dialog(const FileDialog& dialog);
std::optional<std::filesystem::path> pick_folder_dialog(const FileDialog& dialog);
// The open-file dialog with several files chosen at once; empty when cancelled.
std::vector<std::filesystem::path> open_files_dialog(const FileDialog& dialog);

}  // namespace varnolt::platform
