// A small tree for the connection-manager tests:
//   root: r0, r1
//     A: a0, a1
//       B: b0
//     C: (empty)
#pragma once

#include "config/connections.h"

namespace varnolt::testing {

inline Connection conn(std::string name, std::string host = "h", std::string user = "u", std::string jump = "") {
    Connection c;
    c.name = std::move(name);
    c.host = std::move(host);
    c.user = std::move(user);
    c.jump = std::move(jump);
    return c;
}

inline Folder sample_tree() {
    Folder b{"B", {}, {conn("b0", "bee.example", "bob")}};
    Folder a{"A", {b}, {conn("a0", "alpha.example", "ann"), conn("a1", "alpha2.example", "root", "r0")}};
    Folder c{"C", {}, {}};
    return Folder{"Подключения", {a, c}, {conn("r0", "gw.example", "admin"), conn("r1", "Web.Example", "Пётр")}};
}

}  // namespace varnolt::testing
