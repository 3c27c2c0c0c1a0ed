// The panel's logic driving a real session to OpenSSH's sshd, as the frame
// loop does: what the user did goes through resolve(), the commands to the
// session, and the worker's events back through apply_event().
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "session_driver.h"
#include "sftp/worker.h"
#include "sftp_ui/panel.h"
#include "sshd_fixture.h"

namespace varnolt::sftp_ui {
namespace {

namespace fs = std::filesystem;
using test::SessionDriver;

[[maybe_unused]] const bool kIgnoreSigpipe = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

std::string read_local(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_local(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

class PanelOverSsh : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(server_.error(), "");
        SessionParams p;
        p.target.name = "t";
        p.target.host = "127.0.0.1";
        p.target.port = server_.port();
        p.target.user = test::current_user();
        p.target.key_path = test::ClientKeys::get().ed25519.string();
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data_.path() / "known_hosts";
        p.sftp_worker = sftp::make_worker_start();
        driver_ = std::make_unique<SessionDriver>(runtime_.io(), std::move(p));
        panel_.first_listing_requested = true;
        panel_.download_folder = local_.path();
    }

    // One frame's outcome: resolved, its commands sent.
    void act(const PanelOutcome& outcome) {
        for (SftpCommand& c : resolve(panel_, outcome, services_)) {
            // These end with a Refresh or an Error and set nothing meanwhile.
            if (std::holds_alternative<SftpCommand::Rename>(c.value) ||
                std::holds_alternative<SftpCommand::Mkdir>(c.value) ||
                std::holds_alternative<SftpCommand::Delete>(c.value))
                ++awaiting_;
            driver_->ends.sftp_commands.push(std::move(c));
        }
    }
    // Applies the worker's events until nothing is loading, running or
    // awaited.
    void settle() {
        const bool done = driver_->wait_until([&] {
            for (; applied_ < driver_->sftp_events.size(); ++applied_) {
                const auto& value = driver_->sftp_events[applied_].value;
                if (awaiting_ > 0 && (std::holds_alternative<SftpEvent::Refresh>(value) ||
                                      std::holds_alternative<SftpEvent::Error>(value)))
                    --awaiting_;
                if (auto c = apply_event(panel_, driver_->sftp_events[applied_]))
                    driver_->ends.sftp_commands.push(std::move(*c));
            }
            if (driver_->closed) return true;
            if (panel_.loading || awaiting_ > 0) return false;
            for (const Transfer& t : panel_.transfers)
                if (t.active()) return false;
            return true;
        });
        ASSERT_TRUE(done) << "the panel did not settle";
        ASSERT_FALSE(driver_->closed) << driver_->error.value_or("");
    }
    void open(const std::string& folder) {
        driver_->ends.sftp_commands.push(list_command(panel_, folder));
        settle();
        ASSERT_EQ(panel_.current_folder, folder) << panel_.status;
    }
    std::optional<std::size_t> row_of(const std::string& name) const {
        for (std::size_t i = 0; i < panel_.entries.size(); ++i)
            if (panel_.entries[i].name == name) return i;
        return std::nullopt;
    }
    void double_click(const std::string& name) {
        PanelOutcome o;
        o.clicks.push_back({row_of(name), RowClick::Kind::Double});
        act(o);
        settle();
    }
    void click(const std::string& name) {
        PanelOutcome o;
        o.clicks.push_back({row_of(name), RowClick::Kind::Primary});
        act(o);
    }

    test::Sshd server_;
    test::TempDir data_;
    test::TempDir remote_;
    test::TempDir local_;
    test::TestRuntime runtime_;
    std::unique_ptr<SessionDriver> driver_;
    SftpPanel panel_;
    PanelServices services_;
    std::size_t applied_ = 0;
    int awaiting_ = 0;
};

// The user goes on browsing while a question or a dialog is open; its
// answer acts on the folder and the names it was opened for.
TEST_F(PanelOverSsh, QuestionsAndDialogsActWhereTheyWereOpened) {
    const fs::path r = remote_.path();
    fs::create_directories(r / "other");
    write_local(r / "clash.txt", "server original");
    write_local(r / "other" / "clash.txt", "nobody asked about this one");
    write_local(local_.path() / "clash.txt", "new content");
    open(r.string());

    // Dropped on the window: the question names clash.txt of r.
    PanelOutcome drop;
    drop.dropped = {local_.path() / "clash.txt"};
    act(drop);
    ASSERT_TRUE(panel_.confirmation.has_value());
    double_click("other");
    ASSERT_EQ(panel_.current_folder, (r / "other").string());
    PanelOutcome yes;
    yes.confirmation = DialogResult::Accept;
    act(yes);
    settle();
    EXPECT_EQ(read_local(r / "clash.txt"), "new content");
    EXPECT_EQ(read_local(r / "other" / "clash.txt"), "nobody asked about this one");

    // Rename opened in r, answered while other is shown.
    open(r.string());
    click("clash.txt");
    PanelOutcome rename;
    rename.menu = MenuChoice::Rename;
    act(rename);
    ASSERT_TRUE(panel_.rename.has_value());
    double_click("other");
    panel_.rename->text = "renamed.txt";
    PanelOutcome ok;
    ok.rename = DialogResult::Accept;
    act(ok);
    settle();
    EXPECT_EQ(panel_.status, "");
    EXPECT_EQ(read_local(r / "renamed.txt"), "new content");
    EXPECT_EQ(read_local(r / "other" / "clash.txt"), "nobody asked about this one");
    EXPECT_FALSE(fs::exists(r / "other" / "renamed.txt"));

    // A new folder goes where its dialog was opened.
    open(r.string());
    PanelOutcome make;
    make.button = ToolbarButton::NewFolder;
    act(make);
    double_click("other");
    panel_.new_folder->text = "made";
    PanelOutcome create;
    create.new_folder = DialogResult::Accept;
    act(create);
    settle();
    EXPECT_TRUE(fs::is_directory(r / "made"));
    EXPECT_FALSE(fs::exists(r / "other" / "made"));
}

}  // namespace
}  // namespace varnolt::sftp_ui
