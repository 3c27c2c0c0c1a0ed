// The window icon: a terminal prompt on a dark rounded square with a blue
// border. Drawn with distance functions, with one pixel of antialiasing.
#include <algorithm>
#include <cmath>

#include "shell/icon.h"

namespace varnolt::shell {

namespace {

struct Rgba {
    float r, g, b, a;
};

constexpr Rgba rgb(unsigned hex) {
    return {((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f, (hex & 0xff) / 255.0f, 1.0f};
}

// Signed distance to a rounded box centred at (cx, cy).
float rounded_box(float x, float y, float cx, float cy, float half, float radius) {
    const float qx = std::fabs(x - cx) - (half - radius);
    const float qy = std::fabs(y - cy) - (half - radius);
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
}

// Distance to the segment a-b.
float segment(float x, float y, float ax, float ay, float bx, float by) {
    const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    const float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    const float ex = px - dx * t, ey = py - dy * t;
    return std::sqrt(ex * ex + ey * ey);
}

// Coverage of a shape at signed distance d (negative inside).
float cover(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

Rgba over(Rgba dst, Rgba src, float alpha) {
    const float a = src.a * alpha;
    const float out_a = a + dst.a * (1 - a);
    if (out_a <= 0) return {0, 0, 0, 0};
    auto mix = [&](float s, float d) { return (s * a + d * dst.a * (1 - a)) / out_a; };
    return {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), out_a};
}

}  // namespace

std::vector<std::uint8_t> make_icon_rgba(int n) {
    // Drawn on a 256-unit grid, scaled to the size asked for; the border and
    // the strokes keep at least a pixel so the small icons show them.
    const float k = n / 256.0f;
    const float margin = 5 * k, border = std::max(9 * k, 1.0f), radius = 44 * k;
    const float c = n / 2.0f, half = c - margin;
    const float stroke = std::max(11 * k, 0.75f), bar = std::max(9 * k, 0.6f);
    const Rgba fill = rgb(0x1a1b1e), edge = rgb(0x3b82f6), green = rgb(0x7ee787), grey = rgb(0xe6e6e6);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n * 4);
    for (int py = 0; py < n; ++py) {
        for (int px = 0; px < n; ++px) {
            const float x = px + 0.5f, y = py + 0.5f;
            Rgba p{0, 0, 0, 0};
            const float outer = rounded_box(x, y, c, c, half, radius);
            p = over(p, edge, cover(outer));
            p = over(p, fill, cover(rounded_box(x, y, c, c, half - border, radius - border)));
            // The ">" chevron and the underscore to its right.
            const float chevron =
                std::min(segment(x, y, 70 * k, 82 * k, 122 * k, 128 * k), segment(x, y, 122 * k, 128 * k, 70 * k, 174 * k)) -
                stroke;
            p = over(p, green, cover(chevron));
            const float underscore = segment(x, y, 140 * k, 174 * k, 190 * k, 174 * k) - bar;
            p = over(p, grey, cover(underscore));
            auto* o = &out[(static_cast<std::size_t>(py) * n + px) * 4];
            o[0] = static_cast<std::uint8_t>(std::lround(p.r * 255));
            o[1] = static_cast<std::uint8_t>(std::lround(p.g * 255));
            o[2] = static_cast<std::uint8_t>(std::lround(p.b * 255));
            o[3] = static_cast<std::uint8_t>(std::lround(p.a * 255));
        }
    }
    return out;
}

}  // namespace varnolt::shell
