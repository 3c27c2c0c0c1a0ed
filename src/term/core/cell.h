// One screen cell and its colours, packed into 12 bytes: a full scroll-back of
// 10,000 lines at 200 columns stays near 24 MB.
#pragma once

#include <cstdint>

namespace varnolt::term {

// A cell colour as the host set it: the default (foreground or background,
// depending on use), a palette index 0..255 (SGR 30-37/90-97 give 0..15), or
// direct RGB. Resolution to RGB belongs to the colour scheme.
class Color {
public:
    enum class Kind : uint8_t { Default = 0, Indexed = 1, Rgb = 2 };

    constexpr Color() = default;
    static constexpr Color indexed(uint8_t i) { return Color((uint32_t{1} << 24) | i); }
    static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) {
        return Color((uint32_t{2} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
    }

    constexpr Kind kind() const { return static_cast<Kind>(bits_ >> 24); }
    constexpr bool is_default() const { return bits_ == 0; }
    constexpr uint8_t index() const { return static_cast<uint8_t>(bits_); }
    constexpr uint8_t r() const { return static_cast<uint8_t>(bits_ >> 16); }
    constexpr uint8_t g() const { return static_cast<uint8_t>(bits_ >> 8); }
    constexpr uint8_t b() const { return static_cast<uint8_t>(bits_); }
    // 0xRRGGBB for Kind::Rgb.
    constexpr uint32_t rgb24() const { return bits_ & 0xFFFFFF; }
    constexpr bool operator==(const Color&) const = default;

private:
    constexpr explicit Color(uint32_t bits) : bits_(bits) {}
    uint32_t bits_ = 0;
};

// Cell attributes (SGR). Blinking is parsed but not kept: nothing draws it.
enum Attr : uint32_t {
    kBold = 1u << 0,
    kDim = 1u << 1,
    kItalic = 1u << 2,
    kUnderline = 1u << 3,  // any underline style (single, double, curly...)
    kInverse = 1u << 4,
    kStrike = 1u << 5,
    kHidden = 1u << 6,
    kAttrMask = 0x7F,
};

// What printing writes into a cell besides the character.
struct Pen {
    // Beside the Attr bits: characters written are protected from selective
    // erase (DECSCA). Not an SGR attribute, so SGR 0 leaves it; shifted into
    // a cell it becomes Cell::kProtected.
    static constexpr uint32_t kProtectedAttr = 1u << 10;

    Color fg, bg;
    uint32_t attrs = 0;  // Attr bits and kProtectedAttr
    bool operator==(const Pen&) const = default;
};

struct Cell {
    // Low 21 bits: the code point (0 = never written, drawn as a space), or,
    // with kCluster set, an index into the terminal's table of combined
    // characters (see Terminal::cluster). High 11 bits: Attr, then the flags
    // below.
    uint32_t bits = 0;
    Color fg;
    Color bg;

    static constexpr uint32_t kCodeMask = 0x1FFFFF;
    static constexpr int kFlagShift = 21;
    static constexpr uint32_t kWide = 1u << 28;       // first half of a double-width character
    static constexpr uint32_t kSpacer = 1u << 29;     // second half of a double-width character
    static constexpr uint32_t kCluster = 1u << 30;    // code field is a cluster index (combining marks)
    static constexpr uint32_t kProtected = 1u << 31;  // kept by selective erase (DECSCA)
    static_assert(Pen::kProtectedAttr << kFlagShift == kProtected);

    // The code point; for a cell with cluster() set this is the cluster's
    // index instead: Terminal::base_char() and Terminal::cluster() give its text.
    char32_t ch() const { return bits & kCodeMask; }
    bool empty() const { return (bits & kCodeMask) == 0 && !(bits & kCluster); }
    uint32_t attrs() const { return (bits >> kFlagShift) & kAttrMask; }
    bool has(Attr a) const { return (attrs() & a) != 0; }
    bool wide() const { return bits & kWide; }
    bool spacer() const { return bits & kSpacer; }
    bool cluster() const { return bits & kCluster; }
    bool is_protected() const { return bits & kProtected; }
    // Columns taken by the character: 2 for a wide character, 0 for its spacer.
    int width() const { return wide() ? 2 : spacer() ? 0 : 1; }

    bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) == 12);

}  // namespace varnolt::term
