// The tab bar: the fixed "Подключения" tab and one tab per session. Drawing
// only collects an outcome; the outcome is applied to the tab list after the
// whole row is drawn, so the row comes from one consistent state. The logic
// that turns an outcome into a new tab order and active index is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnolt::tabbar {

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float centre_x() const { return (x0 + x1) * 0.5f; }
    float centre_y() const { return (y0 + y1) * 0.5f; }
    float height() const { return y1 - y0; }
};

struct Move {
    std::size_t from = 0;
    std::size_t to = 0;
    friend bool operator==(const Move&, const Move&) = default;
};

struct Outcome {
    bool manager_clicked = false;
    std::optional<std::size_t> select;
    std::optional<std::size_t> close;
    std::optional<std::size_t> dragged;
    std::optional<Move> move;
};

// One step of reordering for the dragged tab, given the rectangles of the
// session tabs in list order and the pointer; none when the pointer has not
// crossed a neighbour's centre or is outside the row's height band.
std::optional<Move> drag_step(const std::vector<Rect>& rects, std::size_t dragged, float x, float y);

// The active index after the outcome, and the list operations to perform.
struct Applied {
    std::optional<std::size_t> active;
    std::optional<std::size_t> remove;  // index removed from the list
    std::optional<Move> move;           // remove at from, insert at to
};
Applied resolve(const Outcome& outcome, std::optional<std::size_t> active, std::size_t tab_count);

// Applies the outcome to any list of tabs and the active index.
template <class Tab>
void apply(const Outcome& outcome, std::vector<Tab>& tabs, std::optional<std::size_t>& active) {
    const Applied a = resolve(outcome, active, tabs.size());
    if (a.remove) {
        tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*a.remove));
    } else if (a.move) {
        Tab t = std::move(tabs[a.move->from]);
        tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(a.move->from));
        tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(a.move->to), std::move(t));
    }
    active = a.active;
}

struct TabLabel {
    std::uint64_t id = 0;
    std::string title;
    std::string tooltip;  // shown over the title while not empty
};

// Draws the row (and the separator below it) in the current ImGui window and
// returns what the user did. `active` none = the "Подключения" tab.
Outcome draw(const std::vector<TabLabel>& tabs, std::optional<std::size_t> active);

}  // namespace varnolt::tabbar
