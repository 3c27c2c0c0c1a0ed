/*
 * Hands out the linked-in font bytes as read-only spans over extern arrays, which are resolved by
 * name at link time.
 */
#include "shell/builtin_fonts.h"

// An extern array of unknown bound has no length, so each one is paired with its own size symbol.
extern const unsigned char varnolt_hack_regular[];
extern const std::size_t varnolt_hack_regular_size;
extern const unsigned char varnolt_dejavu_sans[];
extern const std::size_t varnolt_dejavu_sans_size;

namespace varnolt::shell {

std::span<const unsigned char> hack_regular_ttf() { return {varnolt_hack_regular, varnolt_hack_regular_size}; }
std::span<const unsigned char> dejavu_sans_ttf() { return {varnolt_dejavu_sans, varnolt_dejavu_sans_size}; }

}  // namespace varnolt::shell
