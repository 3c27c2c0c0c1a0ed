// Windows only: what the common item dialog is given, built apart from the
// dialog so that it can be checked without showing one.
#pragma once

#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace varnolt::platform {

// One entry of the dialog's file-type list: its name and its patterns
// ("*.ttf;*.otf").
struct DialogFileType {
    std::wstring name;
    std::wstring patterns;
    friend bool operator==(const DialogFileType&, const DialogFileType&) = default;
};

std::vector<DialogFileType> dialog_file_types(const std::vector<FileFilter>& filters);

}  // namespace varnolt::platform
