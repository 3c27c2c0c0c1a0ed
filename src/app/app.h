// The application state owned by the GUI thread, and its frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "base/waker.h"
#include "config/connections.h"
#include "config/settings.h"
#include "shell/shell.h"
#include "vault/vault_params.h"

namespace varnolt {

class App final : public shell::Client {
public:
    // Builds the App: migration, tree, vault parameters, settings, runtime.
    explicit App(Waker waker);
    ~App() override;

    bool prepare_frame() override;
    void frame(const shell::FrameInput& input) override;

    Runtime& runtime() { return *runtime_; }

    Folder tree;
    Settings settings;
    std::optional<VaultParams> vault_params;
    std::string status;
    std::optional<std::size_t> active_tab;
    std::uint64_t next_tab_id = 1;
    Waker gui_context;

private:
    std::unique_ptr<Runtime> runtime_;
    bool fonts_built_ = false;
};

// Draws the status line: a separator and the text in light red, when set.
void draw_status_line(const std::string& status);

}  // namespace varnolt
