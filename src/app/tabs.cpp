// Opening, reconnecting and feeding session tabs.
#include <imgui.h>

#include <algorithm>
#include <type_traits>

#include "app/app.h"
#include "base/secret_input.h"
#include "sftp/worker.h"
#include "ssh/chain.h"

namespace varnolt {

namespace {

constexpr const char* kClosedNotice = "Соединение закрыто. Нажми R, чтобы переподключиться";

}  // namespace

std::string forwards_tooltip(const std::vector<std::string>& forwards) {
    if (forwards.empty()) return {};
    std::string out = "Пересылка портов:";
    for (const std::string& f : forwards) out += "\n" + f;
    return out;
}

// What the terminal wants sent (keys, replies to the host, a new size), in
// its order; a closed session just drops them.
void App::send_view_commands(Tab& tab) {
    for (term::ViewCommand& c : tab.term->take_commands()) {
        if (auto* in = std::get_if<term::InputCommand>(&c))
            tab.session.commands.push(SessionCommand{SessionCommand::Input{std::move(in->bytes)}});
        else if (auto* rs = std::get_if<term::ResizeCommand>(&c))
            tab.session.commands.push(SessionCommand{SessionCommand::Resize{rs->cols, rs->rows}});
    }
}

std::optional<SessionEnds> App::start_for(const Connection& c, std::uint16_t columns, std::uint16_t rows) {
    const DecryptPassword decrypt = [this](const std::string& enc) { return decrypt_password(vault, enc); };
    Secret password;
    if (Result<Secret> pw = decrypt_password(vault, c.password_enc))
        password = std::move(*pw);
    else
        status = "Пароль: " + pw.error().chain();

    Result<ResolvedChain> chain = resolve_chain(c, tree, decrypt);
    if (!chain) {
        status = chain.error().chain();
        return std::nullopt;  // `password` wipes itself here
    }
    if (chain->password_error) status = *chain->password_error;
    SessionParams p;
    p.target = c;
    p.target_password = std::move(password);
    p.chain = std::move(chain->hops);
    p.columns = columns;
    p.rows = rows;
    p.use_agent = settings.use_agent;
    p.scan_ssh_dir = settings.scan_ssh_dir;
    p.waker = gui_context;
    p.known_hosts = files.known_hosts();
    p.sftp_worker = sftp::make_worker_start();
    return session_starter(std::move(p));
}

void App::open_tab(const Connection& connection) {
    if (!gui_context) return;
    Tab tab;
    std::optional<SessionEnds> ends = start_for(connection, tab.term->cols(), tab.term->rows());
    if (!ends) return;
    tab.id = next_tab_id++;
    tab.title = connection.name;
    tab.connection = connection;
    tab.session = std::move(*ends);
    tabs.push_back(std::move(tab));
    active_tab = tabs.size() - 1;
}

void App::reconnect_tab(std::size_t index) {
    if (index >= tabs.size()) return;
    const Connection c = tabs[index].connection;
    std::optional<SessionEnds> ends = start_for(c, tabs[index].term->cols(), tabs[index].term->rows());
    if (!ends) return;
    Tab& tab = tabs[index];
    tab.session = std::move(*ends);
    tab.term->closed = false;
    tab.auth_prompt.reset();
    tab.host_key_question.reset();
    const bool follow = tab.sftp.follow_terminal;  // the tab's choice while it lives
    tab.sftp = sftp_ui::make_panel(tab.sftp.shown);
    tab.sftp.follow_terminal = follow;
    tab.term->write_notice("Переподключение...");
}

namespace {

// Remote names and the server's texts may be in any script: the interface
// font bakes what it lacks before the frame that shows them (once, when they
// arrive, since a listing can hold many entries).
void want_glyphs_of(term::TermFonts& fonts, const SftpEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SftpEvent::Listing>) {
                fonts.want_ui_text(e.path);
                fonts.want_ui_text("↪");  // the link mark
                for (const RemoteEntry& entry : e.entries) fonts.want_ui_text(entry.name);
            } else if constexpr (std::is_same_v<E, SftpEvent::Error> || std::is_same_v<E, SftpEvent::TransferDone>) {
                fonts.want_ui_text(e.message);
            } else if constexpr (std::is_same_v<E, SftpEvent::Progress>) {
                fonts.want_ui_text(e.label);
            }
        },
        event.value);
}

// The logical line the cursor is on (soft-wrapped rows joined), where a
// shell's prompt stands; empty while a full-screen program runs.
std::string prompt_line(const term::Terminal& t) {
    if (t.modes().alt_screen) return "";
    int first = t.cursor().line;
    while (first > -t.history_size() && t.line_wrapped(first - 1)) --first;
    std::string text;
    for (int line = first; line <= t.cursor().line && text.size() < 8192; ++line)
        for (const term::Cell& cell : t.line(line)) t.append_utf8(cell, text);
    return text;
}

// The shell's folder for the SFTP panel: what the shell reports, else what
// its prompt line shows; a new serial whenever it may have changed.
void update_terminal_folder(Tab& tab) {
    const term::Terminal& t = tab.term->terminal();
    std::string folder = t.working_folder().path;
    if (folder.empty()) folder = sftp_ui::folder_from_prompt(prompt_line(t)).value_or("");
    if (folder.empty() || folder == tab.sftp.terminal_folder) return;
    tab.sftp.terminal_folder = std::move(folder);
    ++tab.sftp.terminal_serial;
}

// Sends the panel's commands; one the session no longer takes says so.
void send_sftp(Tab& tab, SftpCommand command) {
    const SftpCommand copy = command;
    if (!tab.session.sftp_commands.push(std::move(command))) sftp_ui::command_lost(tab.sftp, copy);
}

}  // namespace

void App::drain_events() {
    std::optional<std::size_t> wants_focus;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        Tab& tab = tabs[i];
        while (std::optional<SftpEvent> ev = tab.session.sftp_events.try_pop()) {
            want_glyphs_of(fonts_, *ev);
            if (std::optional<SftpCommand> c = sftp_ui::apply_event(tab.sftp, std::move(*ev)))
                send_sftp(tab, std::move(*c));
        }
        bool output = false;
        while (std::optional<SessionEvent> ev = tab.session.events.try_pop()) {
            std::visit(
                [&](auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, SessionEvent::Output>) {
                        tab.term->feed_output(e.bytes);
                        send_view_commands(tab);
                        output = true;
                    } else if constexpr (std::is_same_v<E, SessionEvent::Notice>) {
                        tab.term->write_notice(e.text);
                    } else if constexpr (std::is_same_v<E, SessionEvent::AuthPrompt>) {
                        tab.auth_prompt = AuthPromptState::from(e);
                        wants_focus = i;
                    } else if constexpr (std::is_same_v<E, SessionEvent::HostKeyQuestion>) {
                        tab.host_key_question = std::move(e);
                        wants_focus = i;
                    } else if constexpr (std::is_same_v<E, SessionEvent::Forwards>) {
                        tab.forwards = std::move(e.running);
                    } else if constexpr (std::is_same_v<E, SessionEvent::Closed>) {
                        tab.forwards.clear();  // they stop with the session
                        tab.auth_prompt.reset();
                        tab.host_key_question.reset();  // the dropped reply rejects the key
                        tab.term->closed = true;
                        tab.term->write_notice(e.error ? "Ошибка: " + *e.error + ". Нажми R, чтобы переподключиться"
                                                       : std::string(kClosedNotice));
                        sftp_ui::session_ended(tab.sftp);
                    }
                },
                ev->value);
        }
        if (output) update_terminal_folder(tab);
    }
    if (wants_focus) active_tab = wants_focus;
}

// The SFTP panel at the left of the tab's area, resizable by its right edge;
// the terminal takes the rest of the row.
void App::draw_sftp_panel(Tab& tab, const shell::FrameInput& input) {
    constexpr float kGrip = 4.0f;
    constexpr float kTerminalMin = 120.0f;
    // Widths in points, drawn at the window's pixels per point.
    const float scale = input.scale;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float max_width = std::max(sftp_width_.min_width, (avail.x - kTerminalMin * scale) / scale);
    sftp_width_.width = std::clamp(sftp_width_.width, sftp_width_.min_width, max_width);
    ImGui::BeginChild("sftp_panel", ImVec2(sftp_width_.width * scale, avail.y), false);
    const sftp_ui::PanelOutcome outcome = sftp_ui::draw_panel(tab.sftp, input.dropped_files);
    ImGui::EndChild();
    ImGui::SameLine(0, 0);
    ImGui::InvisibleButton("##sftp_grip", ImVec2(kGrip * scale, std::max(1.0f, avail.y)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive())
        sftp_width_.width =
            std::clamp(sftp_width_.width + ImGui::GetIO().MouseDelta.x / scale, sftp_width_.min_width, max_width);
    ImGui::SameLine(0, 0);
    for (SftpCommand& c : sftp_ui::resolve(tab.sftp, outcome, sftp_services)) send_sftp(tab, std::move(c));
    if (outcome.acted()) gui_context.request_redraw();
}

void App::draw_session_tab(Tab& tab, const shell::FrameInput& input, std::optional<std::uint64_t>& reconnect) {
    if (tab.sftp.shown)
        draw_sftp_panel(tab, input);
    else
        tab.sftp.just_shown = true;  // showing it again goes to the terminal's folder
    const bool input_enabled = !tab.auth_prompt && !tab.host_key_question;
    tab.term->show(term::ShowArgs{settings, input_enabled, input, fonts_.term_font(), &fonts_.glyph_requests(),
                                  fonts_.term_bold_font()});
    send_view_commands(tab);
    if (tab.term->reconnect_requested) {
        tab.term->reconnect_requested = false;
        reconnect = tab.id;
    }
    if (tab.auth_prompt) {
        const PromptOutcome o = draw_auth_prompt_window(*tab.auth_prompt);
        if (o != PromptOutcome::pending) {
            SessionCommand::Answers answers;
            if (o == PromptOutcome::submit) answers.answers = std::move(tab.auth_prompt->answers);
            tab.session.commands.push(SessionCommand{std::move(answers)});
            tab.auth_prompt.reset();  // the answers wipe themselves
            forget_secret_input();
        }
    }
    if (tab.host_key_question) {
        const SessionEvent::HostKeyQuestion& q = *tab.host_key_question;
        const HostKeyDecision d = draw_host_key_window(HostKeyQuestionData{q.host, q.port, q.key_type, q.fingerprint});
        if (d != HostKeyDecision::pending) {
            tab.host_key_question->reply.send(d == HostKeyDecision::accept);
            tab.host_key_question.reset();
        }
    }
}

}  // namespace varnolt
