// Prints the data-protection form of a password as connections.toml keeps
// it in password_enc, made the program's way (DPAPI on Windows), for the
// program test's saved-password login.
//   protect_password PASSWORD
#include <cstdio>

#include "vault/vault.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: protect_password PASSWORD\n");
        return 2;
    }
    auto blob = varnolt::protect_password(argv[1]);
    if (!blob) {
        std::fprintf(stderr, "protect_password: %s\n", blob.error().chain().c_str());
        return 1;
    }
    std::printf("%s\n", blob->c_str());
    return 0;
}
