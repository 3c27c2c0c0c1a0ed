/*
 * Reads settings.toml into LoadedSettings, turning a read error, a parse error or per-key faults
 * into one status-line text, and saves through a BrokenFileGuard. Only a read or parse failure
 * falls back to the defaults for every key; per-key faults keep every usable key.
 */
#include "config/settings_file.h"

#include "base/file.h"

namespace varnolt {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "settings.toml: ";

}  // namespace

LoadedSettings read_settings_file(const fs::path& file) {
    LoadedSettings out;
    auto text = read_file_if_exists(file);
    // A read error leaves out.settings at the defaults and says so; a parse error below is handled
    // the same way.
    if (!text) {
        out.problem = kPrefix + text.take_error().wrap("чтение " + display_path(file)).chain() +
                      "; взяты настройки по умолчанию";
        return out;
    }
    if (!*text) return out;  // no file yet: the defaults, nothing to say
    auto parsed = parse_settings(**text);
    if (!parsed) {
        out.problem = kPrefix + parsed.take_error().wrap("разбор " + display_path(file)).chain() +
                      "; взяты настройки по умолчанию";
        return out;
    }
    out.settings = std::move(parsed->settings);
    // Every key was usable, so there is no problem text.
    if (parsed->faults.empty()) return out;
    out.problem = kPrefix;
    // Faults are joined with "; " in field order and followed by one closing phrase, singular or
    // plural by their count.
    for (std::size_t i = 0; i < parsed->faults.size(); ++i) {
        if (i > 0) out.problem += "; ";
        out.problem += parsed->faults[i].chain();
    }
    out.problem += parsed->faults.size() == 1 ? "; для этого ключа взято значение по умолчанию"
                                              : "; для этих ключей взяты значения по умолчанию";
    return out;
}

Settings load_settings(const fs::path& file) { return read_settings_file(file).settings; }

Result<std::optional<fs::path>> SettingsFile::save(const Settings& s, BrokenCopyClock::time_point now) {
    auto kept = guard_.before_save(now);
    if (!kept) return kept.take_error();
    // Written only when the guard's step succeeded. The copy's path is returned only after the
    // write has succeeded too.
    VARNOLT_TRY(save_settings(guard_.path(), s));
    return kept;
}

std::string kept_settings_notice(const fs::path& copy) {
    return "settings.toml прочитан не целиком; прежний файл сохранён как " + display_path(copy);
}

}  // namespace varnolt
