#include "term/core/parser.h"

namespace varnolt::term {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
constexpr uint8_t ESC = 0x1B, BEL = 0x07, CAN = 0x18, SUB = 0x1A, DEL = 0x7F;

bool printable_ascii(uint8_t b) { return static_cast<uint8_t>(b - 0x20) < 0x5F; }
}  // namespace

void Parser::reset() {
    state_ = State::Ground;
    utf8_need_ = 0;
    clear_sequence();
    osc_.clear();
    osc_.shrink_to_fit();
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

void Parser::feed(const char* data, size_t n, ParserHandler& h) {
    size_t i = 0;
    while (i < n) {
        if (state_ == State::Ground && utf8_need_ == 0) {
            size_t j = i;
            while (j < n && printable_ascii(static_cast<uint8_t>(data[j]))) ++j;
            if (j > i) {
                h.print_ascii(data + i, j - i);
                i = j;
                continue;
            }
        }
        const uint8_t b = static_cast<uint8_t>(data[i++]);

        // CAN and SUB abort any sequence.
        if ((b == CAN || b == SUB) && state_ != State::Ground) {
            state_ = State::Ground;
            continue;
        }

        switch (state_) {
            case State::Ground: {
                if (utf8_need_ > 0) {
                    if ((b & 0xC0) == 0x80) {
                        utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
                        if (++utf8_have_ < utf8_need_) continue;
                        utf8_need_ = 0;
                        const uint32_t cp = utf8_cp_;
                        if (cp < utf8_min_ || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                            h.print(kReplacement);
                        } else if (cp >= 0x80 && cp < 0xA0) {
                            // C1 controls arrive as UTF-8 only by mistake; they do nothing.
                        } else {
                            h.print(cp);
                        }
                        continue;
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
                // DCS, SOS, PM and APC strings are not used: skipped unstored.
                if (b == ESC) state_ = State::StrEsc;
                break;
            case State::StrEsc:
                if (b == '\\') {
                    state_ = State::Ground;
                } else if (b == ESC) {
                    // still waiting for the terminator
                } else {
                    state_ = State::Str;
                }
                break;
        }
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
        } else if (state_ == State::Escape && (b == 'P' || b == 'X' || b == '^' || b == '_')) {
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
        feed(reinterpret_cast<const char*>(&b), 1, h);
    }
}

void Parser::byte_in_csi(uint8_t b, ParserHandler& h) {
    if (b >= '0' && b <= ';') {
        if (state_ == State::CsiIgnore || (ncollect_ > 0 && (collect_ & 0xFF) < 0x30)) {
            // a parameter after an intermediate byte is malformed
            state_ = State::CsiIgnore;
            return;
        }
        if (b <= '9' || b == ':' || b == ';') {
            if (params_.count == 0) {
                params_.count = 1;
                params_.value[0] = 0, params_.present[0] = false, params_.colon[0] = false;
            }
            if (b <= '9') {
                uint32_t v = params_.value[params_.count - 1] * 10u + (b - '0');
                params_.value[params_.count - 1] = static_cast<uint16_t>(v > kMaxParamValue ? kMaxParamValue : v);
                params_.present[params_.count - 1] = true;
            } else if (params_.count == kMaxParams) {
                overflow_ = true;
                state_ = State::CsiIgnore;
            } else {
                int k = params_.count++;
                params_.value[k] = 0, params_.present[k] = false, params_.colon[k] = (b == ':');
            }
        }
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
        if (state_ == State::CsiParam && !overflow_) h.csi_dispatch(params_, collect_, b);
        state_ = State::Ground;
    } else if (b == ESC) {
        clear_sequence();
        state_ = State::Escape;
    } else if (b < 0x20) {
        h.execute(b);
    } else if (b == DEL) {
        // ignored
    } else {
        state_ = State::Ground;
        feed(reinterpret_cast<const char*>(&b), 1, h);
    }
}

}  // namespace varnolt::term
