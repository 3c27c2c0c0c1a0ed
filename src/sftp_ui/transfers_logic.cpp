// The rows of the transfer list: made when a transfer is sent, moved on by
// the worker's reports, and the texts they show (speed, time left, result).
#include <algorithm>
#include <cmath>

#include "sftp/names.h"
#include "sftp/worker.h"
#include "sftp_ui/panel.h"

namespace varnolt::sftp_ui {
namespace {

// The speed is taken over this much of the latest reports: long enough to
// smooth the bursts of a pipelined transfer, short enough to follow a change.
constexpr auto kRateWindow = std::chrono::seconds(5);
// Less than this much of reports gives no speed yet.
constexpr auto kRateLeast = std::chrono::seconds(1);
// Reports come at most ten a second; a bound all the same.
constexpr std::size_t kMaxSamples = 128;

std::string upload_name(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    return p.has_filename() ? sftp::local_name_text(p.filename()) : sftp::local_name_text(p);
}

Transfer* find(SftpPanel& panel, std::uint64_t id) {
    for (Transfer& t : panel.transfers)
        if (t.id == id) return &t;
    return nullptr;
}

std::string duration_text(double seconds) {
    const auto total = static_cast<long long>(std::ceil(seconds));
    const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
    char buf[32];
    if (h > 0)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
    return buf;
}

}  // namespace

void track_transfer(SftpPanel& panel, SftpCommand& command) {
    Transfer row;
    row.state = Transfer::State::Queued;
    if (auto* d = std::get_if<SftpCommand::Download>(&command.value)) {
        if (d->id == 0) d->id = sftp::next_transfer_id();
        row.id = d->id;
        const std::string first = d->items.empty() ? "" : sftp::last_component(d->items.front().remote_path);
        row.label = sftp::transfer_label(first, d->items.size());
    } else if (auto* u = std::get_if<SftpCommand::Upload>(&command.value)) {
        if (u->id == 0) u->id = sftp::next_transfer_id();
        row.id = u->id;
        const std::string first = u->local_paths.empty() ? "" : upload_name(u->local_paths.front());
        row.label = sftp::transfer_label(first, u->local_paths.size());
    } else {
        return;
    }
    panel.transfers.push_back(std::move(row));
}

void transfer_progress(SftpPanel& panel, const SftpEvent::Progress& p, Clock::time_point now) {
    Transfer* t = find(panel, p.id);
    if (!t) {
        panel.transfers.push_back({Transfer::State::Running, "", p.label, p.id});
        t = &panel.transfers.back();
    }
    if (!t->active()) return;  // a late report of a finished transfer
    t->state = Transfer::State::Running;
    t->done = p.done;
    t->total = p.total;
    TransferRate& r = t->rate;
    if (!r.started) r.started = now;
    r.samples.emplace_back(now, p.done);
    // Keep one sample at or before the window's start, so the window is full.
    while (r.samples.size() > 2 && (now - r.samples[1].first >= kRateWindow || r.samples.size() > kMaxSamples))
        r.samples.pop_front();
}

void transfer_done(SftpPanel& panel, SftpEvent::TransferDone d, Clock::time_point now) {
    Transfer* t = find(panel, d.id);
    if (!t) {
        panel.transfers.push_back({Transfer::State::Running, "", "", d.id});
        t = &panel.transfers.back();
    }
    if (d.ok)
        t->state = Transfer::State::Succeeded;
    else
        t->state =
            t->cancel_requested && d.message == sftp::kCancelled ? Transfer::State::Cancelled : Transfer::State::Failed;
    t->message = std::move(d.message);
    t->rate.ended = now;
    t->rate.samples.clear();
}

std::optional<double> current_speed(const Transfer& t) {
    const auto& s = t.rate.samples;
    if (s.size() < 2) return std::nullopt;
    const auto span = s.back().first - s.front().first;
    if (span < kRateLeast) return std::nullopt;
    const double bytes =
        static_cast<double>(s.back().second >= s.front().second ? s.back().second - s.front().second : 0);
    return bytes / std::chrono::duration<double>(span).count();
}

std::string rate_text(const Transfer& t) {
    const std::optional<double> speed = current_speed(t);
    if (!speed) return "";
    std::string text = size_text(static_cast<std::uint64_t>(*speed)) + "/с";
    if (*speed >= 1.0 && t.total > t.done)
        text += ", осталось " + duration_text(static_cast<double>(t.total - t.done) / *speed);
    return text;
}

std::string average_text(const Transfer& t) {
    if (!t.rate.started || !t.rate.ended) return "";
    const double seconds = std::chrono::duration<double>(*t.rate.ended - *t.rate.started).count();
    if (seconds <= 0 || t.done == 0) return "";
    return size_text(static_cast<std::uint64_t>(static_cast<double>(t.done) / seconds)) + "/с";
}

std::string finished_line(const Transfer& t) {
    const std::string label = t.label.empty() ? "(без имени)" : t.label;
    switch (t.state) {
        case Transfer::State::Succeeded: {
            std::string line = "✔ " + label + ": " + t.message;
            if (const std::string avg = average_text(t); !avg.empty()) line += " (в среднем " + avg + ")";
            return line;
        }
        case Transfer::State::Failed:
        case Transfer::State::Cancelled:
            return "✖ " + label + ": " + t.message;
        default:
            return label;
    }
}

}  // namespace varnolt::sftp_ui
