/*
 * Walks a connection's jump references from the target outward, then reverses the list so the hops
 * run in connection order, and attaches each hop's decrypted saved password. The walk keeps every
 * name it has seen, starting with the target's, to catch loops. A password that fails to decrypt
 * does not stop the chain; only the last such failure is kept for the status line.
 */
#include "ssh/chain.h"

#include <algorithm>

#include "base/text.h"

namespace varnolt {
namespace {

// Depth-first search; names are compared exactly, with no trimming.
const Connection* find_by_name(const Folder& folder, const std::string& name) {
    for (const auto& c : folder.connections)
        if (c.name == name) return &c;
    for (const auto& f : folder.folders)
        if (const auto* c = find_by_name(f, name)) return c;
    return nullptr;
}

}  // namespace

Result<ResolvedChain> resolve_chain(const Connection& target, const Folder& root, const DecryptPassword& decrypt) {
    std::vector<std::string> visited{target.name};
    std::vector<Connection> found;
    std::string jump = std::string(trim(target.jump));
    while (!jump.empty()) {
        if (std::find(visited.begin(), visited.end(), jump) != visited.end())
            return Error("цепочка узлов зациклена на «" + jump + "»");
        // Checked before the lookup, so with kMaxJumpHosts at 5, a sixth jump errors on length
        // even if its name does not exist.
        if (found.size() >= kMaxJumpHosts)
            return Error("слишком длинная цепочка узлов (больше " + std::to_string(kMaxJumpHosts) + ")");
        const Connection* next = find_by_name(root, jump);
        if (!next) return Error("промежуточный узел «" + jump + "» не найден среди подключений");
        visited.push_back(jump);
        found.push_back(*next);
        jump = std::string(trim(next->jump));
    }
    // Collected from the target outward; for target→B→A the list [B, A] becomes [A, B], so the
    // host reached over TCP comes first.
    std::reverse(found.begin(), found.end());

    ResolvedChain chain;
    for (auto& c : found) {
        Hop hop{std::move(c), Secret()};
        // Without a decrypt function, a hop keeps an empty password and no error is recorded.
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
