// Byte-level parser of the host's output: turns bytes into actions (print,
// execute a C0 control, ESC/CSI/OSC/DCS dispatch) for a ParserHandler. It
// knows no screen. UTF-8 is decoded here; invalid bytes become U+FFFD. Sequences may be
// split anywhere across feed() calls.
//
// Text takes two fast paths: runs of printable ASCII are handed over as they
// are, and runs of ASCII mixed with complete two- to four-byte sequences are
// decoded into a buffer and handed over at once. Anything else (controls,
// escapes, broken or split sequences) goes byte by byte through the states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnolt::term {

// Caps on everything the host controls, so hostile output neither crashes nor
// grows memory. A sequence beyond a cap is dropped as a whole.
// xterm itself accepts 30 parameters; sub-parameters of SGR count here too.
inline constexpr int kMaxParams = 32;
// Values are clamped, not dropped: "move right 99999" still means "to the edge".
inline constexpr uint32_t kMaxParamValue = 65535;
// Private marker plus two intermediates covers every sequence we implement.
inline constexpr int kMaxIntermediates = 3;
// OSC strings (titles, colours, clipboard) longer than this are not ours to keep.
inline constexpr size_t kMaxOscBytes = 16 * 1024;
// The only DCS strings answered (DECRQSS) name a setting in two bytes; longer
// ones (images, terminfo queries) are skipped unstored.
inline constexpr size_t kMaxDcsBytes = 64;

// CSI parameters; `colon` marks a sub-parameter that followed a ':'.
struct Params {
    uint16_t value[kMaxParams];
    bool present[kMaxParams];  // false for an empty parameter ("" in "1;;3")
    bool colon[kMaxParams];
    int count = 0;

    // Parameter i, or `def` when missing or empty.
    int get(int i, int def) const { return i < count && present[i] ? value[i] : def; }
    // Like get(), but 0 also means `def` (counts and positions).
    int nz(int i, int def) const {
        int v = get(i, def);
        return v == 0 ? def : v;
    }
};

// Intermediate bytes and private marker, packed one byte after another in
// order of arrival (CSI ? 2004 $ p -> '?' << 8 | '$').
using Collect = uint32_t;

class ParserHandler {
public:
    virtual ~ParserHandler() = default;
    virtual void print(char32_t ch) = 0;
    // A run of printable ASCII (0x20..0x7E), the fast path.
    virtual void print_ascii(const char* text, size_t n) = 0;
    // A run of printable characters (no controls), each as print() would get it.
    virtual void print_text(const char32_t* text, size_t n) = 0;
    virtual void execute(uint8_t control) = 0;
    virtual void esc_dispatch(Collect collect, uint8_t final) = 0;
    virtual void csi_dispatch(const Params& params, Collect collect, uint8_t final) = 0;
    // Everything between "ESC ]" and BEL or ST, as raw bytes.
    virtual void osc_dispatch(std::string_view data) = 0;
    // A device control string: its parameters, intermediates and final byte
    // as for CSI, and the data up to ST (at most kMaxDcsBytes).
    virtual void dcs_dispatch(const Params& params, Collect collect, uint8_t final, std::string_view data) = 0;
};

class Parser {
public:
    void feed(const char* data, size_t n, ParserHandler& handler);
    // Back to the ground state: an unfinished sequence, string or character is dropped.
    void reset();

    enum class State : uint8_t {
        Ground,
        Escape,
        EscInter,
        CsiParam,
        CsiIgnore,
        Osc,
        OscEsc,
        Str,
        StrEsc,
        DcsParam,
        DcsIgnore,
        DcsData,
        DcsEsc,
    };

    // Code points handed over per print_text() call.
    static constexpr size_t kTextRun = 256;

private:
    size_t text_run(const uint8_t* data, size_t i, size_t n, ParserHandler& h);
    size_t plain_csi(const uint8_t* data, size_t i, size_t n, ParserHandler& h);
    void byte(uint8_t b, ParserHandler& h);
    // Parameters may follow only the private marker, never an intermediate byte.
    bool params_allowed() const { return ncollect_ == 0 || (collect_ & 0xFF) >= 0x30; }
    void param_byte(uint8_t b);
    void flush_utf8(ParserHandler& h);
    void byte_in_escape(uint8_t b, ParserHandler& h);
    void byte_in_csi(uint8_t b, ParserHandler& h);
    void byte_in_dcs(uint8_t b);
    void finish_csi(uint8_t final, ParserHandler& h);
    void clear_sequence();
    bool add_collect(uint8_t b);

    State state_ = State::Ground;
    // UTF-8 decoding in the ground state.
    uint32_t utf8_cp_ = 0;
    int utf8_need_ = 0;
    int utf8_have_ = 0;
    uint32_t utf8_min_ = 0;
    // The sequence being collected.
    Params params_;
    bool param_started_ = false;
    bool overflow_ = false;
    Collect collect_ = 0;
    int ncollect_ = 0;
    std::string osc_;
    std::string dcs_;
    uint8_t dcs_final_ = 0;
};

}  // namespace varnolt::term
