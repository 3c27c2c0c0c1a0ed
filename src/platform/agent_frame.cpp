/*
 * Frames outgoing agent messages with a 4-byte big-endian length and checks the prefix of incoming
 * ones, so that a bad length is refused before anything is sized from it.
 */
#include "platform/agent.h"

namespace varnolt::platform {

std::string frame_agent_message(std::string_view message) {
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(message.size());
    out[0] = static_cast<char>(n >> 24), out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8), out[3] = static_cast<char>(n);
    out.append(message);
    return out;
}

Result<std::uint32_t> agent_message_length(std::string_view prefix) {
    if (prefix.size() != 4) return Error("неверная длина сообщения агента");
    const auto* p = reinterpret_cast<const unsigned char*>(prefix.data());
    // unsigned char keeps bytes above 0x7f from sign-extending; for example, the bytes 00 00 01 00
    // give 256.
    const std::uint32_t n = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    if (n == 0 || n > kMaxAgentMessage) return Error("неверная длина сообщения агента");
    return n;
}

}  // namespace varnolt::platform
