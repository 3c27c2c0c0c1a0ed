// The common item dialog (IFileOpenDialog); COM is initialised for the call
// on the GUI thread and released afterwards.
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace varnolt::platform {

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

std::vector<std::filesystem::path> run_dialog(const FileDialog& d, bool folders, bool multiple) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool uninit = SUCCEEDED(init);
    const auto show = [&]() -> std::vector<std::filesystem::path> {
        ComPtr<IFileOpenDialog> dlg;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dlg.out()))))
            return {};
        DWORD opts = 0;
        dlg->GetOptions(&opts);
        opts |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
        if (folders)
            opts |= FOS_PICKFOLDERS;
        else
            opts |= FOS_FILEMUSTEXIST;
        if (multiple) opts |= FOS_ALLOWMULTISELECT;
        dlg->SetOptions(opts);
        if (!d.title.empty()) dlg->SetTitle(widen(d.title).c_str());
        if (d.start_folder) {
            ComPtr<IShellItem> folder;
            if (SUCCEEDED(SHCreateItemFromParsingName(d.start_folder->wstring().c_str(), nullptr,
                                                      IID_PPV_ARGS(folder.out()))))
                dlg->SetFolder(folder.p);
        }
        std::vector<std::wstring> names, specs;
        for (const FileFilter& f : d.filters) {
            std::wstring spec;
            for (const std::string& e : f.extensions) {
                if (!spec.empty()) spec += L";";
                spec += L"*." + widen(e);
            }
            names.push_back(widen(f.name));
            specs.push_back(spec);
        }
        std::vector<COMDLG_FILTERSPEC> filter_specs;
        for (std::size_t i = 0; i < names.size(); ++i) filter_specs.push_back({names[i].c_str(), specs[i].c_str()});
        if (!filter_specs.empty()) dlg->SetFileTypes(static_cast<UINT>(filter_specs.size()), filter_specs.data());
        if (FAILED(dlg->Show(nullptr))) return {};  // cancelled or failed
        ComPtr<IShellItemArray> items;
        if (FAILED(dlg->GetResults(items.out()))) return {};
        DWORD count = 0;
        if (FAILED(items->GetCount(&count))) return {};
        std::vector<std::filesystem::path> picked;
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IShellItem> item;
            if (FAILED(items->GetItemAt(i, item.out()))) continue;
            PWSTR path = nullptr;
            if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) continue;
            picked.emplace_back(path);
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

std::optional<std::filesystem::path> open_file_dialog(const FileDialog& d) {
    return first_of(run_dialog(d, false, false));
}
std::optional<std::filesystem::path> pick_folder_dialog(const FileDialog& d) {
    return first_of(run_dialog(d, true, false));
}
std::vector<std::filesystem::path> open_files_dialog(const FileDialog& d) { return run_dialog(d, false, true); }

}  // namespace varnolt::platform
