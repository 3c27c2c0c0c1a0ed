// A stand-in for the user's SSH agent, for the program test under Wine: it
// holds one ed25519 key made at start (written as an authorized_keys line to
// PUBKEY_FILE), signs with it, and answers either on the OpenSSH agent's
// named pipe or as a Pageant window, until it is ended. Each signature
// appends a line to PUBKEY_FILE.signed, so the test sees the agent was used.
//   fake_agent pipe|pageant PUBKEY_FILE
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ssh/agent.h"
#include "ssh/auth_wire.h"

namespace {

using namespace varnolt;

// Message type this agent puts first in a sign reply; the other message types come from
// ssh/agent.h.
constexpr std::uint8_t kSignResponse = 14;

// Key pair made once in main and used by answer. g_blob is the public key in wire form, the type
// name and the key each length-prefixed, and a sign request must name exactly these bytes.
unsigned char g_pk[crypto_sign_PUBLICKEYBYTES];
unsigned char g_sk[crypto_sign_SECRETKEYBYTES];
std::string g_blob;
std::string g_signed_path;

// Takes one request body without its length prefix and returns one reply body; framed adds the
// prefix for both transports.
std::string answer(std::string_view request) {
    ssh::WireReader r(request);
    const auto type = r.byte();
    if (type == ssh::kAgentRequestIdentities)
        return ssh::identities_answer({{g_blob, "varnolt fake agent", "ssh-ed25519"}});
    // Any unknown message type, or a malformed or foreign sign request, gets this single-byte
    // failure reply.
    const std::string failure(1, static_cast<char>(ssh::kAgentFailure));
    if (type != ssh::kAgentSignRequest) return failure;
    const auto key = r.string();
    const auto data = r.string();
    if (!key || *key != g_blob || !data) return failure;
    unsigned char sig[crypto_sign_BYTES];
    // Signs the data string exactly as received; anything after it in the request is not read.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data->data()), data->size(), g_sk);
    std::string signature;
    // The signature is itself a string holding the type name and the raw signature, and the reply
    // wraps it once more as a string.
    ssh::put_string(signature, "ssh-ed25519");
    ssh::put_string(signature, std::string_view(reinterpret_cast<char*>(sig), sizeof sig));
    std::string out(1, static_cast<char>(kSignResponse));
    ssh::put_string(out, signature);
    // The file is reopened for every signature. If it cannot be opened, the reply is still sent.
    if (std::FILE* f = std::fopen(g_signed_path.c_str(), "ab")) {
        std::fputs("signed\n", f);
        std::fclose(f);
    }
    return out;
}

// Prepends the body's length as an SSH string does; the pipe and the window transport both use
// this one framing.
std::string framed(const std::string& body) {
    std::string out;
    ssh::put_string(out, body);
    return out;
}

// ReadFile may return fewer bytes than asked, so the loop runs until n is used up. An error or a
// zero-byte read returns false, which ends the client's session.
bool read_exact(HANDLE pipe, DWORD n, std::string& out) {
    while (n > 0) {
        char buf[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, buf, n < sizeof buf ? n : sizeof buf, &got, nullptr) || got == 0) return false;
        out.append(buf, got);
        n -= got;
    }
    return true;
}

int serve_pipe() {
    for (;;) {
        // A new pipe instance for each client; clients are served one at a time, and the next one
        // waits until this loop comes round again.
        HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\openssh-ssh-agent", PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                       65536, 65536, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return 1;
        // ERROR_PIPE_CONNECTED means the client connected between creating and connecting, which
        // also counts as connected.
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            for (;;) {
                std::string length;
                if (!read_exact(pipe, 4, length)) break;
                ssh::WireReader r(length);
                std::string body;
                // The 4-byte length was just read in full, so u32() has a value here.
                if (!read_exact(pipe, *r.u32(), body)) break;
                const std::string out = framed(answer(body));
                DWORD written = 0;
                if (!WriteFile(pipe, out.data(), static_cast<DWORD>(out.size()), &written, nullptr)) break;
            }
            // Flushing before disconnecting lets the client read the last reply before the pipe
            // closes.
            FlushFileBuffers(pipe);
            DisconnectNamedPipe(pipe);
        }
        CloseHandle(pipe);
    }
}

LRESULT CALLBACK pageant_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m != WM_COPYDATA) return DefWindowProcW(w, m, wp, lp);
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (cds->dwData != 0x804e50ba) return 0;  // Pageant's agent request
    // lpData holds the name of a file mapping that the client made; the request is read from that
    // mapping and the reply is written back into it.
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, static_cast<const char*>(cds->lpData));
    if (!mapping) return 0;
    LRESULT ok = 0;
    if (auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0))) {
        // Only the first 8192 bytes of the view are read. A reply larger than that is not written
        // and the message returns 0.
        ssh::WireReader r(std::string_view(view, 8192));
        if (const auto body = r.string()) {
            const std::string out = framed(answer(*body));
            if (out.size() <= 8192) {
                std::memcpy(view, out.data(), out.size());
                ok = 1;
            }
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    // Returns 1 only when a reply was copied into the mapping.
    return ok;
}

int serve_pageant() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = pageant_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Pageant";
    RegisterClassW(&wc);
    // The window is never shown; it exists to receive messages, and the loop below runs until
    // GetMessageW returns 0 or fails.
    if (!CreateWindowW(L"Pageant", L"Pageant", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr)) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: fake_agent pipe|pageant PUBKEY_FILE\n");
        return 2;
    }
    crypto_sign_keypair(g_pk, g_sk);
    ssh::put_string(g_blob, "ssh-ed25519");
    ssh::put_string(g_blob, std::string_view(reinterpret_cast<char*>(g_pk), sizeof g_pk));
    // The encoded length counts the terminating NUL, so after encoding the string is cut back to
    // its real length.
    std::string b64(sodium_base64_ENCODED_LEN(g_blob.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(g_blob.data()), g_blob.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    g_signed_path = std::string(argv[2]) + ".signed";
    // Written once the key exists; the test waits for the file.
    const std::string tmp = std::string(argv[2]) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 1;
    std::fprintf(f, "ssh-ed25519 %s varnolt-fake-agent\n", b64.c_str());
    std::fclose(f);
    if (!MoveFileExA(tmp.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING)) return 1;
    // Any first argument other than "pipe" selects the window mode.
    return std::strcmp(argv[1], "pipe") == 0 ? serve_pipe() : serve_pageant();
}
