// One session tab: the connection it was opened with, its terminal, its SFTP
// panel state, the questions its session is waiting on, and the GUI ends of
// the session's four queues. Dropping a Tab drops the ends, which ends the
// session task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/connections.h"
#include "sftp_ui/panel.h"
#include "ssh/prompt_windows.h"
#include "ssh/session.h"
#include "term/term_view.h"

namespace varnolt {

struct Tab {
    std::uint64_t id = 0;
    std::string title;
    Connection connection;
    std::unique_ptr<term::TermView> term = std::make_unique<term::TermView>();
    sftp_ui::SftpPanel sftp = sftp_ui::make_panel();
    std::optional<SessionEvent::HostKeyQuestion> host_key_question;
    std::optional<AuthPromptState> auth_prompt;
    SessionEnds session;
    std::vector<std::string> forwards;  // the session's running port forwards
};

// The tab's tooltip: its running forwards, one a line; empty when none.
std::string forwards_tooltip(const std::vector<std::string>& forwards);

}  // namespace varnolt
