/*
 * Builds error chains: wrap makes a new outer error whose cause is a copy of this one, or this one
 * moved, and chain walks the causes outward to inward.
 */
#include "base/error.h"

#include <system_error>

namespace varnolt {

Error Error::wrap(std::string context) const& {
    Error outer(std::move(context));
    outer.cause_ = std::make_shared<const Error>(*this);
    return outer;
}

Error Error::wrap(std::string context) && {
    Error outer(std::move(context));
    outer.cause_ = std::make_shared<const Error>(std::move(*this));
    return outer;
}

// Example: wrapping "denied" in "open" gives "open: denied".
std::string Error::chain() const {
    std::string out = message_;
    for (const Error* e = cause_.get(); e; e = e->cause_.get()) {
        out += ": ";
        out += e->message_;
    }
    return out;
}

Error os_error(int errnum) { return Error(std::system_category().message(errnum)); }

}  // namespace varnolt
