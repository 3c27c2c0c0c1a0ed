// The common item dialog (IFileOpenDialog); COM is initialised for the call
// on the GUI thread and released afterwards.
// clang-format off
#include <windows.h>  // first: the others need its definitions
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include "platform/dialogs_windows.h"

#include <string>
#include <vector>

#include "base/win32.h"
#include "platform/dialogs.h"

namespace varnolt::platform {

namespace {

// Holds one COM reference and releases it when its scope ends, so each early return inside the
// dialog code frees whatever was created up to that point; out() hands the pointer's slot to the
// creation call that fills it.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// COM is started for this one call: S_OK and S_FALSE both count as success and are matched by
// CoUninitialize, while a failure such as a thread already in another apartment mode leaves COM as
// it was.
std::vector<std::filesystem::path> run_dialog(const FileDialog& d, bool folders, bool multiple) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool uninit = SUCCEEDED(init);
    // The dialog's work sits in a lambda so every ComPtr it creates is released before
    // CoUninitialize runs below, whichever return it takes.
    const auto show = [&]() -> std::vector<std::filesystem::path> {
        ComPtr<IFileOpenDialog> dlg;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dlg.out()))))
            return {};
        DWORD opts = 0;
        // The current options are read first and only added to, so the dialog's default flags stay
        // set.
        dlg->GetOptions(&opts);
        opts |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
        if (folders)
            opts |= FOS_PICKFOLDERS;
        else
            opts |= FOS_FILEMUSTEXIST;
        if (multiple) opts |= FOS_ALLOWMULTISELECT;
        dlg->SetOptions(opts);
        if (!d.title.empty()) dlg->SetTitle(utf8_to_wide(d.title).c_str());
        if (d.start_folder) {
            ComPtr<IShellItem> folder;
            if (SUCCEEDED(SHCreateItemFromParsingName(d.start_folder->wstring().c_str(), nullptr,
                                                      IID_PPV_ARGS(folder.out()))))
                dlg->SetFolder(folder.p);
        }
        // The wide strings must outlive SetFileTypes, because each COMDLG_FILTERSPEC only points
        // into them.
        const std::vector<DialogFileType> types = dialog_file_types(d.filters);
        std::vector<COMDLG_FILTERSPEC> filter_specs;
        for (const DialogFileType& t : types) filter_specs.push_back({t.name.c_str(), t.patterns.c_str()});
        if (!filter_specs.empty()) dlg->SetFileTypes(static_cast<UINT>(filter_specs.size()), filter_specs.data());
        if (FAILED(dlg->Show(nullptr))) return {};  // cancelled or failed
        ComPtr<IShellItemArray> items;
        // GetResults gives an array even for a single choice, so the open, folder and multi-select
        // dialogs share one path.
        if (FAILED(dlg->GetResults(items.out()))) return {};
        DWORD count = 0;
        if (FAILED(items->GetCount(&count))) return {};
        std::vector<std::filesystem::path> picked;
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IShellItem> item;
            // An item that cannot be read or has no file-system path is skipped; the rest are
            // still returned.
            if (FAILED(items->GetItemAt(i, item.out()))) continue;
            PWSTR path = nullptr;
            if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) continue;
            picked.emplace_back(path);
            // The path string is allocated by COM and is freed only after it has been copied into
            // the vector.
            CoTaskMemFree(path);
        }
        return picked;
    };
    std::vector<std::filesystem::path> result = show();
    if (uninit) CoUninitialize();
    return result;
}

std::optional<std::filesystem::path> first_of(std::vector<std::filesystem::path> chosen) {
    if (chosen.empty()) return std::nullopt;
    return std::move(chosen.front());
}

}  // namespace

// Example: {"Fonts", {"ttf", "otf"}} becomes name L"Fonts" and patterns L"*.ttf;*.otf"; a filter
// with no extensions gets empty patterns.
std::vector<DialogFileType> dialog_file_types(const std::vector<FileFilter>& filters) {
    std::vector<DialogFileType> out;
    for (const FileFilter& f : filters) {
        DialogFileType t{utf8_to_wide(f.name), {}};
        for (const std::string& e : f.extensions) {
            if (!t.patterns.empty()) t.patterns += L";";
            t.patterns += L"*." + utf8_to_wide(e);
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<std::filesystem::path> open_file_dialog(const FileDialog& d) {
    return first_of(run_dialog(d, false, false));
}
std::optional<std::filesystem::path> pick_folder_dialog(const FileDialog& d) {
    return first_of(run_dialog(d, true, false));
}
std::vector<std::filesystem::path> open_files_dialog(const FileDialog& d) { return run_dialog(d, false, true); }

}  // namespace varnolt::platform
