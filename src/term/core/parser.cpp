#include "term/core/parser.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnolt::term {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
constexpr uint8_t ESC = 0x1B, BEL = 0x07, CAN = 0x18, SUB = 0x1A, DEL = 0x7F;

bool printable_ascii(uint8_t b) { return static_cast<uint8_t>(b - 0x20) < 0x5F; }
bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }
// Lead bytes of the sequences the text path decodes (C2..F4, as UTF-8 allows).
bool lead_byte(uint8_t b) { return static_cast<uint8_t>(b - 0xC2) <= 0xF4 - 0xC2; }

// Where the printable ASCII starting at p[i] ends. Most output is such text,
// so x86-64 looks at sixteen bytes per step: as signed bytes the printable
// ones are exactly those above 0x1F and below 0x7F.
size_t ascii_end(const uint8_t* p, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
        const unsigned bad = ~unsigned(_mm_movemask_epi8(ok)) & 0xFFFF;
        if (bad != 0) return i + unsigned(__builtin_ctz(bad));
    }
#endif
    while (i < n && printable_ascii(p[i])) ++i;
    return i;
}
}  // namespace

void Parser::reset() {
    state_ = State::Ground;
    utf8_need_ = 0;
    clear_sequence();
    osc_.clear();
    osc_.shrink_to_fit();
    dcs_.clear();
}

void Parser::clear_sequence() {
    params_.count = 0;
    param_started_ = false;
    overflow_ = false;
    collect_ = 0;
    ncollect_ = 0;
}

bool Parser::add_collect(uint8_t b) {
    if (ncollect_ == kMaxIntermediates) {
        overflow_ = true;
        return false;
    }
    collect_ = (collect_ << 8) | b;
    ++ncollect_;
    return true;
}

// An unfinished UTF-8 sequence interrupted by another byte is one invalid character.
void Parser::flush_utf8(ParserHandler& h) {
    if (utf8_need_ == 0) return;
    utf8_need_ = 0;
    h.print(kReplacement);
}

// Hands over the text that starts at `i` and returns where it ends: at a byte
// the states must see, or at a sequence split by the end of the data.
inline size_t Parser::text_run(const uint8_t* p, size_t i, size_t n, ParserHandler& h) {
    for (;;) {
        const size_t j = ascii_end(p, i, n);
        if (j == n || !lead_byte(p[j])) {
            if (j > i) h.print_ascii(reinterpret_cast<const char*>(p + i), j - i);
            return j;
        }
        // A long ASCII stretch before the first other character goes whole.
        if (j - i >= 32) {
            h.print_ascii(reinterpret_cast<const char*>(p + i), j - i);
            i = j;
        }
        char32_t buf[kTextRun];
        size_t k = 0;
        while (i < n && k < kTextRun) {
            const uint8_t b = p[i];
            if (printable_ascii(b)) {
                buf[k++] = b;
                ++i;
                continue;
            }
            char32_t cp;
            size_t len;
            if (b >= 0xC2 && b <= 0xDF) {
                if (i + 1 >= n || !continuation(p[i + 1])) break;
                cp = char32_t(b & 0x1F) << 6 | (p[i + 1] & 0x3F);
                // C1 controls arrive as UTF-8 only by mistake; the states drop them.
                if (cp < 0xA0) break;
                len = 2;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (i + 2 >= n || !continuation(p[i + 1]) || !continuation(p[i + 2])) break;
                cp = char32_t(b & 0x0F) << 12 | char32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
                if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
                len = 3;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (i + 3 >= n || !continuation(p[i + 1]) || !continuation(p[i + 2]) || !continuation(p[i + 3])) break;
                cp = char32_t(b & 0x07) << 18 | char32_t(p[i + 1] & 0x3F) << 12 | char32_t(p[i + 2] & 0x3F) << 6 |
                     (p[i + 3] & 0x3F);
                if (cp < 0x10000 || cp > 0x10FFFF) break;
                len = 4;
            } else {
                break;
            }
            buf[k++] = cp;
            i += len;
        }
        if (k > 0) h.print_text(buf, k);
        if (k < kTextRun) return i;
    }
}

void Parser::feed(const char* data, size_t n, ParserHandler& h) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    size_t i = 0;
    while (i < n) {
        if (state_ == State::Ground && utf8_need_ == 0) {
            i = text_run(p, i, n, h);
            if (i == n) break;
            // Line ends and the other C0 controls between runs of text.
            if (p[i] < 0x20 && p[i] != ESC) {
                h.execute(p[i++]);
                continue;
            }
            // "ESC [" whole in this data: what byte() does with the two, at
            // once (colour changes between words make this most of a
            // coloured listing's escapes).
            if (p[i] == ESC && i + 1 < n && p[i + 1] == '[') {
                if (const size_t end = plain_csi(p, i + 2, n, h)) {
                    i = end;
                    continue;
                }
                clear_sequence();
                state_ = State::CsiParam;
                i += 2;
                continue;
            }
        } else if (state_ == State::CsiParam) {
            // Digits and separators are most of a sequence: taken in a loop.
            while (i < n && state_ == State::CsiParam && static_cast<uint8_t>(p[i] - '0') <= ';' - '0' &&
                   params_allowed())
                param_byte(p[i++]);
            if (i == n) break;
            if (state_ == State::CsiParam && p[i] >= 0x40 && p[i] < 0x7F) {
                finish_csi(p[i++], h);
                continue;
            }
        }
        byte(p[i++], h);
    }
}

// A CSI sequence of digits and ';' only (SGR, cursor moves, erases), whole
// in the data from `i` (just after "ESC ["): parsed and dispatched in one
// loop. Returns where it ends, or 0 to leave it to the states (a private
// marker, ':', an intermediate, a control inside, a cap reached, or the end
// of the data first); what they would make of it is the same.
size_t Parser::plain_csi(const uint8_t* p, size_t i, size_t n, ParserHandler& h) {
    int count = 0;
    uint32_t v = 0;
    bool present = false, any = false;
    for (; i < n; ++i) {
        const uint8_t b = p[i];
        if (static_cast<uint8_t>(b - '0') <= 9) {
            v = std::min<uint32_t>(v * 10 + (b - '0'), kMaxParamValue);
            present = any = true;
        } else if (b == ';') {
            if (count + 1 == kMaxParams) return 0;
            params_.value[count] = static_cast<uint16_t>(v), params_.present[count] = present;
            params_.colon[count] = false;
            ++count;
            v = 0, present = false, any = true;
        } else if (b >= 0x40 && b < 0x7F) {
            if (any) {
                params_.value[count] = static_cast<uint16_t>(v), params_.present[count] = present;
                params_.colon[count] = false;
                ++count;
            }
            params_.count = count;
            h.csi_dispatch(params_, 0, b);
            return i + 1;
        } else {
            return 0;
        }
    }
    return 0;
}

// A digit, ';' or ':' of a CSI sequence's parameters.
void Parser::param_byte(uint8_t b) {
    if (params_.count == 0) {
        params_.count = 1;
        params_.value[0] = 0, params_.present[0] = false, params_.colon[0] = false;
    }
    if (b <= '9') {
        const uint32_t v = params_.value[params_.count - 1] * 10u + (b - '0');
        params_.value[params_.count - 1] = static_cast<uint16_t>(v > kMaxParamValue ? kMaxParamValue : v);
        params_.present[params_.count - 1] = true;
    } else if (params_.count == kMaxParams) {
        overflow_ = true;
        state_ = State::CsiIgnore;
    } else {
        const int k = params_.count++;
        params_.value[k] = 0, params_.present[k] = false, params_.colon[k] = (b == ':');
    }
}

void Parser::byte(uint8_t b, ParserHandler& h) {
    // CAN and SUB abort any sequence.
    if ((b == CAN || b == SUB) && state_ != State::Ground) {
        state_ = State::Ground;
        return;
    }

    switch (state_) {
        case State::Ground: {
            if (utf8_need_ > 0) {
                if (continuation(b)) {
                    utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
                    if (++utf8_have_ < utf8_need_) return;
                    utf8_need_ = 0;
                    const uint32_t cp = utf8_cp_;
                    if (cp < utf8_min_ || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                        h.print(kReplacement);
                    } else if (cp >= 0x80 && cp < 0xA0) {
                        // C1 controls arrive as UTF-8 only by mistake; they do nothing.
                    } else {
                        h.print(cp);
                    }
                    return;
                }
                flush_utf8(h);  // then this byte starts afresh
            }
            if (b < 0x20) {
                if (b == ESC) {
                    clear_sequence();
                    state_ = State::Escape;
                } else {
                    h.execute(b);
                }
            } else if (b == DEL) {
                // ignored
            } else if (b < 0x80) {
                h.print(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                utf8_need_ = 1, utf8_have_ = 0, utf8_cp_ = b & 0x1F, utf8_min_ = 0x80;
            } else if (b >= 0xE0 && b <= 0xEF) {
                utf8_need_ = 2, utf8_have_ = 0, utf8_cp_ = b & 0x0F, utf8_min_ = 0x800;
            } else if (b >= 0xF0 && b <= 0xF4) {
                utf8_need_ = 3, utf8_have_ = 0, utf8_cp_ = b & 0x07, utf8_min_ = 0x10000;
            } else {
                h.print(kReplacement);
            }
            break;
        }
        case State::Escape:
        case State::EscInter:
            byte_in_escape(b, h);
            break;
        case State::CsiParam:
        case State::CsiIgnore:
            byte_in_csi(b, h);
            break;
        case State::Osc:
            if (b == BEL) {
                if (!overflow_) h.osc_dispatch(osc_);
                osc_.clear();
                state_ = State::Ground;
            } else if (b == ESC) {
                state_ = State::OscEsc;
            } else if (b < 0x20) {
                // other controls inside a string are ignored
            } else if (osc_.size() < kMaxOscBytes) {
                osc_.push_back(static_cast<char>(b));
            } else {
                overflow_ = true;
            }
            break;
        case State::OscEsc:
            // ESC ends the string whatever follows; "ESC \" is the proper ST.
            if (!overflow_) h.osc_dispatch(osc_);
            osc_.clear();
            if (osc_.capacity() > 4096) osc_.shrink_to_fit();
            clear_sequence();
            state_ = State::Escape;
            if (b != '\\')
                byte_in_escape(b, h);
            else
                state_ = State::Ground;
            break;
        case State::Str:
            // SOS, PM and APC strings are not used: skipped unstored.
            if (b == ESC) state_ = State::StrEsc;
            break;
        case State::DcsParam:
        case State::DcsIgnore:
            byte_in_dcs(b);
            break;
        case State::DcsData:
            if (b == ESC) {
                state_ = State::DcsEsc;
            } else if (b < 0x20 || b == DEL) {
                // controls inside a string are ignored
            } else if (dcs_.size() < kMaxDcsBytes) {
                dcs_.push_back(static_cast<char>(b));
            } else {
                overflow_ = true;
            }
            break;
        case State::DcsEsc:
            // As for OSC: any ESC ends the string; "ESC \" is the proper ST.
            if (!overflow_) h.dcs_dispatch(params_, collect_, dcs_final_, dcs_);
            dcs_.clear();
            clear_sequence();
            state_ = State::Escape;
            if (b == '\\')
                state_ = State::Ground;
            else
                byte_in_escape(b, h);
            break;
        case State::StrEsc:
            // As for OSC, and as DEC's parser does: any ESC ends the string,
            // so one the host never finishes cannot hide what follows.
            clear_sequence();
            state_ = State::Escape;
            if (b == '\\')
                state_ = State::Ground;
            else
                byte_in_escape(b, h);
            break;
    }
}

void Parser::byte_in_escape(uint8_t b, ParserHandler& h) {
    if (b == ESC) {
        clear_sequence();
        state_ = State::Escape;
    } else if (b < 0x20) {
        h.execute(b);
    } else if (b < 0x30) {
        add_collect(b);
        state_ = State::EscInter;
    } else if (b < 0x7F) {
        if (state_ == State::Escape && b == '[') {
            state_ = State::CsiParam;
            clear_sequence();
        } else if (state_ == State::Escape && b == ']') {
            state_ = State::Osc;
            osc_.clear();
            overflow_ = false;
        } else if (state_ == State::Escape && b == 'P') {
            state_ = State::DcsParam;
            clear_sequence();
            dcs_.clear();
        } else if (state_ == State::Escape && (b == 'X' || b == '^' || b == '_')) {
            state_ = State::Str;
        } else {
            if (!overflow_) h.esc_dispatch(collect_, b);
            state_ = State::Ground;
        }
    } else if (b == DEL) {
        // ignored
    } else {
        // A non-ASCII byte cannot continue a sequence: drop it and go on as text.
        state_ = State::Ground;
        byte(b, h);
    }
}

// The final byte of a CSI sequence: dispatched unless it was malformed or
// over a cap.
void Parser::finish_csi(uint8_t final, ParserHandler& h) {
    if (state_ == State::CsiParam && !overflow_) h.csi_dispatch(params_, collect_, final);
    state_ = State::Ground;
}

void Parser::byte_in_csi(uint8_t b, ParserHandler& h) {
    if (b >= '0' && b <= ';') {
        if (state_ == State::CsiIgnore || !params_allowed()) {
            // a parameter after an intermediate byte is malformed
            state_ = State::CsiIgnore;
            return;
        }
        param_byte(b);
    } else if (b >= '<' && b <= '?') {
        // a private marker is only valid before any parameter
        if (params_.count > 0 || ncollect_ > 0 || state_ == State::CsiIgnore) {
            state_ = State::CsiIgnore;
        } else {
            add_collect(b);
        }
    } else if (b >= 0x20 && b < 0x30) {
        if (!add_collect(b)) state_ = State::CsiIgnore;
    } else if (b >= 0x40 && b < 0x7F) {
        finish_csi(b, h);
    } else if (b == ESC) {
        clear_sequence();
        state_ = State::Escape;
    } else if (b < 0x20) {
        h.execute(b);
    } else if (b == DEL) {
        // ignored
    } else {
        state_ = State::Ground;
        byte(b, h);
    }
}

// The head of a device control string: parameters, intermediates and the
// final byte as in CSI; a malformed head skips the string unstored.
void Parser::byte_in_dcs(uint8_t b) {
    if (b >= '0' && b <= ';') {
        if (state_ == State::DcsIgnore || !params_allowed()) {
            state_ = State::DcsIgnore;
            return;
        }
        param_byte(b);
        // A cap reached in the parameters: the string still runs to its end.
        if (state_ == State::CsiIgnore) state_ = State::DcsIgnore;
    } else if (b >= '<' && b <= '?') {
        if (params_.count > 0 || ncollect_ > 0) {
            state_ = State::DcsIgnore;
        } else {
            add_collect(b);
        }
    } else if (b >= 0x20 && b < 0x30) {
        if (!add_collect(b)) state_ = State::DcsIgnore;
    } else if (b >= 0x40 && b < 0x7F) {
        if (state_ == State::DcsIgnore) overflow_ = true;
        dcs_final_ = b;
        state_ = State::DcsData;
    } else if (b == ESC) {
        // Ended before its final byte: nothing to dispatch.
        overflow_ = true;
        state_ = State::DcsEsc;
    }
    // Other controls and DEL inside the head are ignored.
}

}  // namespace varnolt::term
