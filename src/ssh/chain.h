// Jump-host chains: turning a connection's `jump` field into the list of
// hops the session walks before the target. Runs on the GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "config/connections.h"
#include "ssh/session.h"

namespace varnolt {

inline constexpr std::size_t kMaxJumpHosts = 5;

// Decrypts a saved `password_enc` (the vault's job); called only for
// non-empty values.
using DecryptPassword = std::function<Result<Secret>(const std::string& password_enc)>;

struct ResolvedChain {
    std::vector<Hop> hops;  // the host reached over TCP first; the target is not part
    // "Пароль: {error}" for the status line when a jump host's password could
    // not be decrypted (that hop then has no saved password).
    std::optional<std::string> password_error;
};

// Follows `jump` by name through the tree (depth first, a folder's own
// connections before its subfolders, first match wins). Errors, checked in
// this order at every step: a loop, more than kMaxJumpHosts, a missing name.
Result<ResolvedChain> resolve_chain(const Connection& target, const Folder& root, const DecryptPassword& decrypt);

}  // namespace varnolt
