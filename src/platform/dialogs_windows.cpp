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

template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

std::optional<std::filesystem::path> run_dialog(const FileDialog& d, bool folders) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool uninit = SUCCEEDED(init);
    const auto show = [&]() -> std::optional<std::filesystem::path> {
        ComPtr<IFileOpenDialog> dlg;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dlg.out()))))
            return std::nullopt;
        DWORD opts = 0;
        dlg->GetOptions(&opts);
        opts |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
        if (folders)
            opts |= FOS_PICKFOLDERS;
        else
            opts |= FOS_FILEMUSTEXIST;
        dlg->SetOptions(opts);
        if (!d.title.empty()) dlg->SetTitle(utf8_to_wide(d.title).c_str());
        if (d.start_folder) {
            ComPtr<IShellItem> folder;
            if (SUCCEEDED(SHCreateItemFromParsingName(d.start_folder->wstring().c_str(), nullptr,
                                                      IID_PPV_ARGS(folder.out()))))
                dlg->SetFolder(folder.p);
        }
        const std::vector<DialogFileType> types = dialog_file_types(d.filters);
        std::vector<COMDLG_FILTERSPEC> filter_specs;
        for (const DialogFileType& t : types) filter_specs.push_back({t.name.c_str(), t.patterns.c_str()});
        if (!filter_specs.empty()) dlg->SetFileTypes(static_cast<UINT>(filter_specs.size()), filter_specs.data());
        if (FAILED(dlg->Show(nullptr))) return std::nullopt;  // cancelled or failed
        ComPtr<IShellItem> item;
        if (FAILED(dlg->GetResult(item.out()))) return std::nullopt;
        PWSTR path = nullptr;
        if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
        std::filesystem::path picked(path);
        CoTaskMemFree(path);
        return picked;
    };
    std::optional<std::filesystem::path> result = show();
    if (uninit) CoUninitialize();
    return result;
}

}  // namespace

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

std::optional<std::filesystem::path> open_file_dialog(const FileDialog& d) { return run_dialog(d, false); }
std::optional<std::filesystem::path> pick_folder_dialog(const FileDialog& d) { return run_dialog(d, true); }

}  // namespace varnolt::platform
