// Vault costs: the Argon2id key derivation at the cost Enable writes (run on
// unlock and enable only), and per-password encryption and decryption with
// the derived key. Peers measured in the same run: libargon2's own one-call
// hash for the derivation, a bare libsodium seal/open for the passwords.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vault/vault.h"
#include "vault/vault_crypto.h"

namespace {

using namespace varnolt;
namespace vc = vault_crypto;

const std::string kSalt = "0123456789abcdef";
const std::string kPassword = "correct horse battery staple";
const std::string kSaved = "s3rv3r-passw0rd!";

VaultParams written_params() { return {65536, 3, 1, vc::base64_encode(kSalt), {}}; }

void BM_DeriveKey_64MiB_3Passes(benchmark::State& state) {
    const VaultParams p = written_params();
    for (auto _ : state) {
        auto key = vc::derive_key(kPassword, p);
        benchmark::DoNotOptimize(key.ok());
    }
}
BENCHMARK(BM_DeriveKey_64MiB_3Passes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_Argon2idHashRaw_64MiB_3Passes(benchmark::State& state) {
    unsigned char out[32];
    for (auto _ : state) {
        int rc = argon2id_hash_raw(3, 65536, 1, kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(), out,
                                   sizeof out);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_Peer_Argon2idHashRaw_64MiB_3Passes)->Unit(benchmark::kMillisecond)->UseRealTime();

Vault unlocked_vault() {
    VaultParams p{256, 1, 1, vc::base64_encode(kSalt), {}};
    auto key = vc::derive_key(kPassword, p);
    p.verifier = *vc::make_verifier(*key);
    Vault v;
    v.set_master(p, std::move(key).value());
    return v;
}

void BM_EncryptPassword(benchmark::State& state) {
    const Vault v = unlocked_vault();
    for (auto _ : state) {
        auto enc = v.encrypt_password(kSaved);
        benchmark::DoNotOptimize(enc.ok());
    }
}
BENCHMARK(BM_EncryptPassword);

void BM_DecryptPassword(benchmark::State& state) {
    const Vault v = unlocked_vault();
    const std::string enc = *v.encrypt_password(kSaved);
    for (auto _ : state) {
        auto plain = v.decrypt_password(enc);
        benchmark::DoNotOptimize(plain.ok());
    }
}
BENCHMARK(BM_DecryptPassword);

// The same AEAD without nonce generation, Base64, prefix or UTF-8 check.
void BM_Peer_SodiumSealOpen(benchmark::State& state) {
    unsigned char key[32] = {1}, nonce[24] = {2};
    unsigned char sealed[64], plain[64];
    unsigned long long len = 0;
    for (auto _ : state) {
        crypto_aead_xchacha20poly1305_ietf_encrypt(sealed, &len, reinterpret_cast<const unsigned char*>(kSaved.data()),
                                                   kSaved.size(), nullptr, 0, nullptr, nonce, key);
        int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain, &len, nullptr, sealed, len, nullptr, 0, nonce, key);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_Peer_SodiumSealOpen);

// Data-protection mode on Linux: the key file is read on every call.
void BM_ProtectedRoundTrip(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("varnolt-vault-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    for (auto _ : state) {
        auto enc = protect_password(kSaved);
        auto plain = Vault().decrypt_password(*enc);
        benchmark::DoNotOptimize(plain.ok());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ProtectedRoundTrip);

}  // namespace

BENCHMARK_MAIN();
