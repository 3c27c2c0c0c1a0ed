#include "ssh/chain.h"

#include <algorithm>

namespace varnolt {
namespace {

const Connection* find_by_name(const Folder& folder, const std::string& name) {
    for (const auto& c : folder.connections)
        if (c.name == name) return &c;
    for (const auto& f : folder.folders)
        if (const auto* c = find_by_name(f, name)) return c;
    return nullptr;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string trim_copy(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

Result<ResolvedChain> resolve_chain(const Connection& target, const Folder& root, const DecryptPassword& decrypt) {
    std::vector<std::string> visited{target.name};
    std::vector<Connection> found;
    std::string jump = trim_copy(target.jump);
    while (!jump.empty()) {
        if (std::find(visited.begin(), visited.end(), jump) != visited.end())
            return Error("цепочка узлов зациклена на «" + jump + "»");
        if (found.size() >= kMaxJumpHosts)
            return Error("слишком длинная цепочка узлов (больше " + std::to_string(kMaxJumpHosts) + ")");
        const Connection* next = find_by_name(root, jump);
        if (!next) return Error("промежуточный узел «" + jump + "» не найден среди подключений");
        visited.push_back(jump);
        found.push_back(*next);
        jump = trim_copy(next->jump);
    }
    std::reverse(found.begin(), found.end());

    ResolvedChain chain;
    for (auto& c : found) {
        Hop hop{std::move(c), Secret()};
        if (!hop.connection.password_enc.empty() && decrypt) {
            auto password = decrypt(hop.connection.password_enc);
            if (password)
                hop.password = std::move(*password);
            else
                chain.password_error = "Пароль: " + password.error().chain();
        }
        chain.hops.push_back(std::move(hop));
    }
    return chain;
}

}  // namespace varnolt
