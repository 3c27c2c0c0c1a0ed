// The menu bar in real frames: every "Вид" binding changes its setting and
// writes settings.toml once per changed frame, the renderer and the font
// submenu save on every choice, "Файлы" shows and opens the data folder,
// "Безопасность" switches the master password, and "SFTP" and
// "Переподключиться (R)" appear only for the active session tab.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "config/data_files.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing::AppFrames;
using testing::conn;
using testing::GuiHarness;

// Rows of the "Вид" menu, top to bottom.
enum ViewRow {
    kFontSize,
    kPasteConfirm,
    kAutoCopy,
    kUseAgent,
    kScanSshDir,
    kTextGamma,
    kBoldBright,
    kRenderer,
    kTermFont,
    kFirstScheme,
    kViewRows = kFirstScheme + 5
};

// A program on PATH that writes its arguments, one a line, into `args`.
class FakeProgram {
public:
    FakeProgram(const fs::path& dir, const std::string& name, const std::string& then) : dir_(dir / "bin") {
        fs::create_directories(dir_);
        const fs::path p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_path().string()
                         << ".part' && mv '" << args_path().string() << ".part' '" << args_path().string() << "'\n"
                         << then << "\n";
        ::chmod(p.c_str(), 0755);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    }
    ~FakeProgram() { ::setenv("PATH", old_path_.c_str(), 1); }
    fs::path args_path() const { return dir_ / "args"; }
    // The arguments once the program has run (it may run in the background).
    std::string args(int wait_ms = 0) const {
        for (int waited = 0; !fs::exists(args_path()) && waited < wait_ms; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream f(args_path());
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    fs::path dir_;
    std::string old_path_;
};

class Menus : public AppFrames {};

TEST_F(Menus, EachViewBindingChangesItsSettingAndIsSavedOncePerChangedFrame) {
    int redraws = 0;
    gui_.input.waker = Waker([&] { ++redraws; });
    auto rows = open_menu(0);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kViewRows));
    // Frames run only on input: a menu that opens asks for the frames it
    // needs to size itself.
    EXPECT_GT(redraws, 0);

    const struct {
        ViewRow row;
        bool Settings::*field;
    } toggles[] = {
        {kPasteConfirm, &Settings::paste_confirm},
        {kAutoCopy, &Settings::auto_copy},
        {kUseAgent, &Settings::use_agent},
        {kScanSshDir, &Settings::scan_ssh_dir},
        {kBoldBright, &Settings::bold_bright},
    };
    for (const auto& t : toggles) {
        const bool before = app_->settings.*t.field;
        const int writes = settings_writes_;
        gui_.click(*app_, rows[t.row]);
        EXPECT_EQ(app_->settings.*t.field, !before) << t.row;
        EXPECT_EQ(settings_writes_, writes + 1) << t.row;
        EXPECT_EQ(saved_settings(), app_->settings) << t.row;
        gui_.frames(*app_, 2);
        EXPECT_EQ(settings_writes_, writes + 1) << "a frame without a change writes nothing";
    }

    // A scheme: a click on another entry sets it; on the checked one, nothing.
    int writes = settings_writes_;
    gui_.click(*app_, rows[kFirstScheme + 2]);
    EXPECT_EQ(app_->settings.scheme, 2u);
    EXPECT_EQ(settings_writes_, writes + 1);
    gui_.click(*app_, rows[kFirstScheme + 2]);
    EXPECT_EQ(settings_writes_, writes + 1);
    EXPECT_EQ(saved_settings().scheme, 2u);

    // Dragging a slider saves in every frame its value changes, and only then.
    for (ViewRow slider : {kFontSize, kTextGamma}) {
        const Settings start = app_->settings;
        writes = settings_writes_;
        const auto value = [&] { return slider == kFontSize ? app_->settings.font_size : app_->settings.text_gamma; };
        // Every frame of the drag, counting those whose value changed (the
        // press itself moves the value to the pointer).
        int changed_frames = 0;
        float seen = value();
        const auto frame_done = [&] {
            if (value() != seen) ++changed_frames;
            seen = value();
        };
        gui_.move(*app_, rows[slider]);
        gui_.press(*app_);
        frame_done();
        for (int step = 1; step <= 6; ++step) {
            gui_.move(*app_, ImVec2(rows[slider].x + 12.0f * step, rows[slider].y));
            frame_done();
        }
        gui_.move(*app_, ImVec2(rows[slider].x + 72.0f, rows[slider].y));  // held still
        frame_done();
        gui_.release(*app_);
        frame_done();
        EXPECT_GT(changed_frames, 1) << slider;
        EXPECT_EQ(settings_writes_ - writes, changed_frames) << slider;
        EXPECT_NE(app_->settings, start) << slider;
        EXPECT_EQ(saved_settings(), app_->settings) << slider;
    }
    EXPECT_GE(app_->settings.font_size, 9.0f);
    EXPECT_LE(app_->settings.font_size, 28.0f);
    EXPECT_TRUE(app_->status.empty()) << app_->status;
}

TEST_F(Menus, RendererChoiceIsWrittenAtOnceEvenWhenAlreadyChecked) {
    auto rows = open_menu(0);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kViewRows));
    gui_.move(*app_, rows[kRenderer]);
    const auto entries = popup_items();  // the submenu
    ASSERT_EQ(entries.size(), 2u);       // the GPU backend, then OpenGL

    gui_.click(*app_, entries[1]);
    EXPECT_EQ(app_->settings.renderer, "opengl");
    EXPECT_EQ(saved_settings().renderer, "opengl");
    EXPECT_EQ(settings_writes_, 1);

    gui_.click(*app_, entries[1]);  // already checked: saved again
    EXPECT_EQ(settings_writes_, 2);
    gui_.click(*app_, entries[0]);
    EXPECT_EQ(saved_settings().renderer, "gpu");
    EXPECT_EQ(settings_writes_, 3);
}

TEST_F(Menus, FontSubmenuSavesEveryChoiceAndClosesTheMenu) {
    // A known font in the first font folder (its bytes are checked only
    // when the next frame installs it).
    fs::create_directories(dir_ / "win" / "Fonts");
    std::ofstream(dir_ / "win" / "Fonts" / "consola.ttf") << "not checked here";
    ::setenv("WINDIR", (dir_ / "win").c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    FakeProgram zenity(dir_, "zenity", "echo '/fonts/My Mono.ttf'");

    const auto choose = [&](std::size_t entry) {
        auto rows = open_menu(0);
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(kViewRows));
        if (rows.size() != static_cast<std::size_t>(kViewRows)) return std::size_t{0};
        gui_.move(*app_, rows[kTermFont]);
        const auto entries = popup_items();
        if (entry < entries.size()) gui_.click(*app_, entries[entry]);
        gui_.frames(*app_, 2);
        EXPECT_EQ(GuiHarness::open_popup(), nullptr) << "the menu closes on a choice";
        return entries.size();
    };

    // "Hack (встроенный)", "Consolas", "Свой файл...".
    EXPECT_EQ(choose(0), 3u);
    EXPECT_EQ(app_->settings.term_font, "");
    EXPECT_EQ(settings_writes_, 1) << "the entry already selected saves too";

    choose(1);
    EXPECT_EQ(app_->settings.term_font, (dir_ / "win" / "Fonts" / "consola.ttf").string());
    EXPECT_EQ(saved_settings().term_font, app_->settings.term_font);

    choose(2);
    EXPECT_EQ(app_->settings.term_font, "/fonts/My Mono.ttf");
    EXPECT_EQ(saved_settings().term_font, "/fonts/My Mono.ttf");
    EXPECT_EQ(zenity.args(), "--file-selection\n--title=Шрифт терминала\n--file-filter=Шрифты | *.ttf *.otf\n");
    EXPECT_EQ(settings_writes_, 3);
    // With a custom file selected the submenu shows its path under "Свой файл...".

    FakeProgram cancel(dir_, "zenity", "exit 1");
    choose(2);
    EXPECT_EQ(app_->settings.term_font, "/fonts/My Mono.ttf");
    EXPECT_EQ(settings_writes_, 3) << "a cancelled dialog is no choice";
    ::unsetenv("WINDIR");
}

TEST_F(Menus, AFailedSettingsSaveIsReportedAndTheValueStays) {
    fs::create_directories(dir_ / "settings.toml.tmp");  // the save cannot write its temporary file
    auto rows = open_menu(0);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kViewRows));
    gui_.click(*app_, rows[kUseAgent]);
    EXPECT_TRUE(app_->settings.use_agent);
    EXPECT_TRUE(app_->status.starts_with("Не удалось сохранить настройки: ")) << app_->status;
}

TEST_F(Menus, FilesMenuShowsTheFolderWarnsOnlyForTheRoamingOneAndOpensIt) {
    FakeProgram opener(dir_, "xdg-open", "");
    const auto files = open_menu(1);
    // The labels are no items; "Открыть папку" and the two import entries are.
    ASSERT_EQ(files.size(), 3u);
    const float height = GuiHarness::open_popup()->Size.y;
    gui_.click(*app_, files[0]);
    EXPECT_EQ(opener.args(5000), fs::absolute(dir_).string() + "\n");
    gui_.frames(*app_, 2);
    EXPECT_EQ(GuiHarness::open_popup(), nullptr);

    // The same menu for an App whose data folder is the roaming one: one
    // line more, the warning.
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    app_.reset();
    StartupState st;
    app_ = std::make_unique<App>(Waker([] {}), std::move(st), dir_ / "varnolt");
    gui_.frames(*app_, 2);
    open_menu(1);
    const float roaming_height = GuiHarness::open_popup()->Size.y;
    EXPECT_NEAR(roaming_height - height, ImGui::GetTextLineHeightWithSpacing(), 1.0f);
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Menus, SftpAndReconnectOnlyForTheActiveSessionTab) {
    EXPECT_EQ(menu_bar_items().size(), 3u);  // "Вид", "Файлы", "Безопасность"

    app_->open_tab(conn("one"));
    app_->open_tab(conn("two"));
    gui_.frames(*app_, 2);
    auto bar = menu_bar_items();
    ASSERT_EQ(bar.size(), 4u);  // and "SFTP"
    gui_.click(*app_, bar[3]);
    EXPECT_TRUE(app_->tabs[1].sftp.shown);
    EXPECT_FALSE(app_->tabs[0].sftp.shown);
    gui_.click(*app_, bar[3]);
    EXPECT_FALSE(app_->tabs[1].sftp.shown);

    sessions_.events[1].push(SessionEvent{SessionEvent::Closed{}});
    gui_.frames(*app_, 2);
    bar = menu_bar_items();
    ASSERT_EQ(bar.size(), 5u);  // and "Переподключиться (R)"
    app_->tabs[1].sftp.shown = true;
    gui_.click(*app_, bar[4]);
    ASSERT_EQ(sessions_.started.size(), 3u);
    EXPECT_EQ(sessions_.started[2].target.name, "two");
    EXPECT_FALSE(app_->tabs[1].term->closed);
    EXPECT_TRUE(app_->tabs[1].sftp.shown) << "a reconnect keeps the toggle";
    EXPECT_EQ(app_->tabs[1].id, 2u);
    EXPECT_EQ(menu_bar_items().size(), 4u);

    app_->active_tab.reset();  // the connection-manager view
    gui_.frames(*app_, 2);
    EXPECT_EQ(menu_bar_items().size(), 3u);
}

TEST_F(Menus, MasterPasswordOnThroughTheMenuThenTheNextStartIsLocked) {
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);  // the data-protection key file
    app_->vault.enable_cost = Argon2Cost{256, 1, 1};
    auto security = open_menu(2);
    ASSERT_EQ(security.size(), 1u);
    gui_.click(*app_, security[0]);  // "Включить мастер-пароль..."
    ASSERT_TRUE(app_->vault.enable_dialog);
    gui_.frames(*app_, 2);

    ImGuiWindow* dialog = GuiHarness::window_named("Включить мастер-пароль");
    ASSERT_NE(dialog, nullptr);
    const float x = dialog->Pos.x + 40;
    const auto items =
        gui_.items_along(*app_, ImVec2(x, dialog->Pos.y + 1), ImVec2(x, dialog->Pos.y + dialog->Size.y - 1), 200);
    ASSERT_EQ(items.size(), 3u);  // the two fields and "Включить" ("Отмена" is to its right)
    for (int field : {0, 1}) {
        gui_.click(*app_, items[field]);
        gui_.type(*app_, "correct horse battery");
    }
    gui_.click(*app_, items[2]);
    EXPECT_FALSE(app_->vault.enable_dialog);
    EXPECT_EQ(app_->status, "Мастер-пароль включён");
    EXPECT_TRUE(fs::exists(dir_ / "vault.toml"));
    EXPECT_FALSE(GuiHarness::imgui_holds("correct horse"));

    {
        // The next start shows the unlock screen and nothing else.
        App next(Waker([] {}), load_startup_state(dir_, std::nullopt), dir_);
        gui_.frames(next, 2);
        EXPECT_NE(GuiHarness::window_named("##unlock"), nullptr);
        EXPECT_EQ(GuiHarness::window_named("menu"), nullptr);
        EXPECT_EQ(GuiHarness::window_named("tree"), nullptr);
    }
    gui_.frames(*app_, 2);

    security = open_menu(2);
    ASSERT_EQ(security.size(), 1u);
    gui_.click(*app_, security[0]);  // "Отключить мастер-пароль (вернуться к DPAPI)"
    EXPECT_EQ(app_->status, "Мастер-пароль отключён, пароли защищены через DPAPI");
    EXPECT_FALSE(fs::exists(dir_ / "vault.toml"));
    EXPECT_FALSE(app_->vault.vault.master_password());
}

}  // namespace
}  // namespace varnolt
