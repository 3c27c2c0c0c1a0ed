/*
 * Tests apply, which changes a tab list and an optional active index from one Outcome (select,
 * close, move or a manager click), and drag_step, which turns a pointer position during a drag
 * into at most one Move.
 */
#include "tabbar/tabbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolt::tabbar {
namespace {

using Idx = std::optional<std::size_t>;
// No active index means the manager view is shown.
constexpr Idx none = std::nullopt;

struct ResolveCase {
    const char* what;
    Outcome outcome;
    Idx active;
    std::vector<std::string> expect_tabs;
    Idx expect_active;
};

Outcome sel(std::size_t i) {
    Outcome o;
    o.select = i;
    return o;
}
Outcome close(std::size_t i) {
    Outcome o;
    o.close = i;
    return o;
}
Outcome move(std::size_t a, std::size_t b) {
    Outcome o;
    o.move = Move{a, b};
    return o;
}

TEST(TabBarApply, OutcomesChangeTabsAndActiveIndexAsTheUserExpects) {
    Outcome manager;
    manager.manager_clicked = true;
    // Both close and move are set; the case expects only the close to take effect.
    Outcome close_with_move = close(1);
    close_with_move.move = Move{0, 1};
    Outcome select_and_move = sel(0);
    select_and_move.move = Move{0, 1};
    // Example: move(0,2) with active 2 turns a,b,c into b,c,a, and c moves from index 2 to 1, so
    // active becomes 1. With move(2,1) the active tab is the one moved, so it follows it to 1.
    const ResolveCase cases[] = {
        {"manager tab clicked", manager, 2, {"a", "b", "c"}, none},
        {"tab selected", sel(1), none, {"a", "b", "c"}, 1},
        {"closing the active tab shows the manager", close(1), 1, {"a", "c"}, none},
        {"closing a tab left of the active keeps it", close(0), 2, {"b", "c"}, 1},
        {"closing a tab right of the active", close(2), 0, {"a", "b"}, 0},
        {"closing a background tab does not select it", close(2), none, {"a", "b"}, none},
        {"a close excludes a move", close_with_move, 0, {"a", "c"}, 0},
        {"dragged first tab right stays active", select_and_move, 0, {"b", "a", "c"}, 1},
        {"move right shifts active down", move(0, 2), 2, {"b", "c", "a"}, 1},
        {"move right, active in between", move(0, 2), 1, {"b", "c", "a"}, 0},
        {"move left shifts active up", move(2, 0), 0, {"c", "a", "b"}, 1},
        {"move left, active at the moved one", move(2, 1), 2, {"a", "c", "b"}, 1},
        {"move away from active", move(1, 2), 0, {"a", "c", "b"}, 0},
        {"move with manager view active", move(0, 1), none, {"b", "a", "c"}, none},
        {"stale indices do nothing", close(7), 1, {"a", "b", "c"}, 1},
    };
    for (const ResolveCase& c : cases) {
        // Each case starts from a fresh a,b,c.
        std::vector<std::string> tabs{"a", "b", "c"};
        Idx active = c.active;
        apply(c.outcome, tabs, active);
        EXPECT_EQ(tabs, c.expect_tabs) << c.what;
        EXPECT_EQ(active, c.expect_active) << c.what;
    }
}

TEST(TabBarDrag, OneStepPerFrameAcrossNeighbourCentres) {
    // Three tabs 100 wide, 20 high, 4 apart, on y 0..20.
    const std::vector<Rect> r{{0, 0, 100, 20}, {104, 0, 204, 20}, {208, 0, 308, 20}};
    struct Case {
        const char* what;
        std::size_t dragged;
        float x, y;
        std::optional<Move> expect;
    };
    // At 150 the pointer is short of centre 154 and nothing moves; at 160 or even 300 the tab
    // moves exactly one step. The height band accepts y 29 but rejects -40 and 45.
    const Case cases[] = {
        {"short of the right neighbour's centre", 0, 150, 10, std::nullopt},
        {"past the right neighbour's centre", 0, 160, 10, Move{0, 1}},
        {"far right still moves one step", 0, 300, 10, Move{0, 1}},
        {"past the left neighbour's centre", 2, 150, 10, Move{2, 1}},
        {"the first tab cannot go left", 0, -50, 10, std::nullopt},
        {"the last tab cannot go right", 2, 400, 10, std::nullopt},
        {"pointer far above the row", 0, 160, -40, std::nullopt},
        {"pointer far below the row", 1, 300, 45, std::nullopt},
        {"just within the height band", 0, 160, 29, Move{0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(drag_step(r, c.dragged, c.x, c.y), c.expect) << c.what;
}

}  // namespace
}  // namespace varnolt::tabbar
