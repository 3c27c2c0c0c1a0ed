// Windows only: the agent transports against small fake agents (a server on
// the OpenSSH agent's named pipe, and a window that answers Pageant's
// WM_COPYDATA requests), and an agent login through libssh on each of them
// against an in-process libssh server.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/agent.h"
#include "ssh/agent.h"
#include "ssh/auth_wire.h"

namespace varnolt {
namespace {

using Handler = std::function<std::string(std::string_view request)>;

// The pipe name the OpenSSH agent on Windows listens on; FakePipeAgent can serve it only while no
// real agent holds it.
constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\openssh-ssh-agent";
// Message type of an agent's sign response, written by AgentKey::serve ahead of the signature.
constexpr std::uint8_t kSignResponse = 14;

// Prefixes body with its 32-bit length through put_string; the fakes wrap handler replies this
// way.
std::string framed(std::string_view body) {
    std::string out;
    ssh::put_string(out, body);
    return out;
}

// An ed25519 identity held by the fake agents; they sign with libsodium.
struct AgentKey {
    // A fresh key pair per AgentKey. blob is the SSH public-key encoding: the type string, then
    // the raw public key as a string.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string blob;
    AgentKey() {
        crypto_sign_keypair(pk, sk);
        ssh::put_string(blob, "ssh-ed25519");
        ssh::put_string(blob, std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
    }
    // An identities request gets this one key, labelled "fake agent key". A sign request is signed
    // only when it names this exact blob and carries data. Any other type, or a mismatch, gets the
    // single agent failure byte.
    std::string serve(std::string_view request) const {
        ssh::WireReader r(request);
        const auto type = r.byte();
        if (type == ssh::kAgentRequestIdentities)
            return ssh::identities_answer({{blob, "fake agent key", "ssh-ed25519"}});
        if (type != ssh::kAgentSignRequest) return std::string(1, static_cast<char>(ssh::kAgentFailure));
        const auto key = r.string();
        const auto data = r.string();
        if (!key || *key != blob || !data) return std::string(1, static_cast<char>(ssh::kAgentFailure));
        unsigned char sig[crypto_sign_BYTES];
        // A detached signature over the data as received, wrapped as the type name string and the
        // signature string.
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data->data()), data->size(), sk);
        std::string signature;
        ssh::put_string(signature, "ssh-ed25519");
        ssh::put_string(signature, std::string_view(reinterpret_cast<char*>(sig), sizeof sig));
        std::string out(1, static_cast<char>(kSignResponse));
        ssh::put_string(out, signature);
        return out;
    }
};

// Raw replies (already framed) for the fault cases; by default the handler's
// reply is framed.
struct Reply {
    // Computes the reply body; used only when raw is unset.
    Handler handler;
    std::function<std::string(std::string_view)> raw;  // set: sent as is
};

// Serves the agent named pipe on a background thread, one client at a time, from construction
// until destruction.
class FakePipeAgent {
public:
    explicit FakePipeAgent(Reply reply) : reply_(std::move(reply)) {
        // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if any instance of the name exists, so
        // running() stays false and the tests skip.
        first_ = make_instance(true);
        if (first_ == INVALID_HANDLE_VALUE) return;  // the name is taken: a real agent runs
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set before the wake-up connection. Once ConnectNamedPipe returns, serve sees stop_
    // and leaves its loop, so join does not hang.
    ~FakePipeAgent() {
        if (!thread_.joinable()) return;
        stop_ = true;
        // Wakes a ConnectNamedPipe that waits for a client.
        HANDLE h = CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        thread_.join();
    }
    bool running() const { return thread_.joinable(); }
    int requests() const { return requests_; }

private:
    static HANDLE make_instance(bool first) {
        // A duplex pipe in byte mode with blocking calls and 64 KiB buffers each way.
        return CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536, 65536,
                                0, nullptr);
    }
    // Each pass waits for a client, then reads requests as a 4-byte length followed by that many
    // bytes and answers each in turn. It disconnects when a read or write fails or a reply is
    // empty. ERROR_PIPE_CONNECTED means the client connected before the wait, and that counts as
    // success.
    void serve() {
        HANDLE pipe = first_;
        while (!stop_) {
            if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
            if (stop_) break;
            for (;;) {
                std::string request;
                // The length prefix is read into request first and the body is appended after it,
                // which is why the body is taken from offset 4.
                if (!read_exact(pipe, 4, request)) break;
                ssh::WireReader r(request);
                // Four bytes were just read, so u32 has data and the dereference holds.
                const std::uint32_t n = *r.u32();
                if (!read_exact(pipe, n, request)) break;
                ++requests_;
                const std::string_view body = std::string_view(request).substr(4);
                const std::string out = reply_.raw ? reply_.raw(body) : framed(reply_.handler(body));
                if (out.empty()) break;  // hang up
                DWORD written = 0;
                if (!WriteFile(pipe, out.data(), static_cast<DWORD>(out.size()), &written, nullptr)) break;
            }
            // The flush waits for the client to drain the last reply before the pipe end is
            // disconnected.
            FlushFileBuffers(pipe);
            DisconnectNamedPipe(pipe);
        }
        CloseHandle(pipe);
    }
    // Loops because ReadFile may return fewer bytes than asked. A failed or zero-byte read ends
    // that client's session.
    static bool read_exact(HANDLE pipe, DWORD n, std::string& out) {
        while (n > 0) {
            char buf[4096];
            DWORD got = 0;
            if (!ReadFile(pipe, buf, std::min<DWORD>(n, sizeof buf), &got, nullptr) || got == 0) return false;
            out.append(buf, got);
            n -= got;
        }
        return true;
    }

    Reply reply_;
    // The instance from the constructor. serve reuses it for every client and closes it when it
    // stops.
    HANDLE first_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Atomic because tests poll it from their own thread while serve counts.
    std::atomic<int> requests_{0};
};

// A window of class and title "Pageant" answering WM_COPYDATA requests the
// way Pageant does: the request and the reply in the named mapping.
class FakePageant {
public:
    // The window is created and pumped on its own thread, because a window's messages go to the
    // thread that made it. The constructor spins until that thread sets ready, whether or not
    // creation worked; ready is a local, and the thread stops touching it after setting it.
    explicit FakePageant(Reply reply) : reply_(std::move(reply)) {
        std::atomic<bool> ready{false};
        thread_ = std::thread([this, &ready] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &FakePageant::proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"Pageant";
            RegisterClassW(&wc);
            window_ = CreateWindowW(L"Pageant", L"Pageant", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
            // Stores the object pointer in the window so the static proc can reach copy_data.
            if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            ready = true;
            MSG msg;
            while (window_ && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            UnregisterClassW(L"Pageant", wc.hInstance);
        });
        while (!ready) Sleep(1);
    }
    ~FakePageant() {
        // WM_CLOSE leads to DestroyWindow, then WM_DESTROY posts quit, which ends the message loop
        // so join returns.
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    bool running() const { return window_ != nullptr; }
    int requests() const { return requests_; }

private:
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<FakePageant*>(GetWindowLongPtrW(w, GWLP_USERDATA));
        if (m == WM_CLOSE) {
            DestroyWindow(w);
            return 0;
        }
        if (m == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        if (m == WM_COPYDATA && self) return self->copy_data(reinterpret_cast<const COPYDATASTRUCT*>(lp));
        return DefWindowProcW(w, m, wp, lp);
    }
    // Rejects a message whose dwData is not the expected tag. Otherwise it opens the mapping named
    // in lpData, reads a length-prefixed request from its start, and writes the reply back over
    // it. Returning 1 tells the sender a reply is waiting; 0 means refused.
    LRESULT copy_data(const COPYDATASTRUCT* cds) {
        if (cds->dwData != 0x804e50ba) return 0;
        HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, static_cast<const char*>(cds->lpData));
        if (!mapping) return 0;
        auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        LRESULT ok = 0;
        if (view) {
            // The reader treats the view as 8192 bytes, the same bound a reply must fit in.
            ssh::WireReader r(std::string_view(view, 8192));
            const auto body = r.string();
            ++requests_;
            const std::string out = reply_.raw ? reply_.raw(*body) : framed(reply_.handler(*body));
            // An empty or oversized reply leaves the mapping untouched and returns 0; the client
            // reports that as Pageant's refusal.
            if (!out.empty() && out.size() <= 8192) {
                std::memcpy(view, out.data(), out.size());
                ok = 1;
            }
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
        return ok;
    }

    Reply reply_;
    HWND window_ = nullptr;
    std::thread thread_;
    std::atomic<int> requests_{0};
};

// An SSH server on 127.0.0.1 that takes one connection and accepts only a
// public-key login with `allowed` (an SSH public-key blob).
class PubkeyServer {
public:
    // libssh imports public keys from base64, so the allowed blob is encoded first. A throwaway
    // host key is generated, and port 0 lets the system choose a free port, which getsockname
    // reads back. If the import or listen fails, no thread starts and port() stays 0.
    explicit PubkeyServer(const std::string& allowed) {
        std::string b64(sodium_base64_ENCODED_LEN(allowed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(allowed.data()),
                          allowed.size(), sodium_base64_VARIANT_ORIGINAL);
        ssh_pki_import_pubkey_base64(b64.c_str(), SSH_KEYTYPE_ED25519, &allowed_);
        ssh_key host = nullptr;
        ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &host);
        bind_ = ssh_bind_new();
        int port = 0;
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, host);
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port);
        if (!allowed_ || ssh_bind_listen(bind_) != SSH_OK) return;
        sockaddr_in addr{};
        int len = sizeof addr;
        getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // If no client ever came, serve is still blocked in ssh_bind_accept; poke makes a throwaway
    // connection to release it before join.
    ~PubkeyServer() {
        if (thread_.joinable()) {
            if (!served_) poke();  // the client never came: end the accept
            thread_.join();
        }
        ssh_bind_free(bind_);
        ssh_key_free(allowed_);
    }
    std::uint16_t port() const { return port_; }
    bool accepted() const { return accepted_; }

private:
    // libssh calls this first with state NONE, when the client only asks whether the key would be
    // accepted, and then with VALID once a signature checks out. Only the second sets accepted_,
    // so accepted() shows a real signature was made.
    static int on_pubkey(ssh_session, const char*, ssh_key key, char state, void* self_ptr) {
        auto* self = static_cast<PubkeyServer*>(self_ptr);
        if (ssh_key_cmp(key, self->allowed_, SSH_KEY_CMP_PUBLIC) != 0) return SSH_AUTH_DENIED;
        if (state == SSH_PUBLICKEY_STATE_NONE) return SSH_AUTH_SUCCESS;  // the key would do
        if (state != SSH_PUBLICKEY_STATE_VALID) return SSH_AUTH_DENIED;
        self->accepted_ = true;
        return SSH_AUTH_SUCCESS;
    }
    void serve() {
        ssh_session s = ssh_new();
        // served_ is set as soon as accept returns, success or not, so the destructor does not
        // poke a server that has stopped waiting.
        const int accepted = ssh_bind_accept(bind_, s);
        served_ = true;
        ssh_server_callbacks_struct callbacks{};
        callbacks.userdata = this;
        callbacks.auth_pubkey_function = &PubkeyServer::on_pubkey;
        ssh_callbacks_init(&callbacks);
        ssh_set_server_callbacks(s, &callbacks);
        ssh_set_auth_methods(s, SSH_AUTH_METHOD_PUBLICKEY);
        if (accepted == SSH_OK && ssh_handle_key_exchange(s) == SSH_OK) {
            ssh_event event = ssh_event_new();
            ssh_event_add_session(event, s);
            // Until the client goes (at most 20 s).
            for (int i = 0; i < 200 && ssh_is_connected(s); ++i) ssh_event_dopoll(event, 100);
            ssh_event_remove_session(event, s);
            ssh_event_free(event);
        }
        ssh_disconnect(s);
        ssh_free(s);
    }
    void poke() const {
        SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        closesocket(c);
    }

    ssh_key allowed_ = nullptr;
    ssh_bind bind_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> accepted_{false}, served_{false};
};

enum class Transport { Pipe, Pageant };

// Starts exactly one fake, by transport; running() reports whether it got its endpoint.
struct Agents {
    std::unique_ptr<FakePipeAgent> pipe;
    std::unique_ptr<FakePageant> pageant;
    static Agents start(Transport t, Reply reply) {
        Agents a;
        if (t == Transport::Pipe)
            a.pipe = std::make_unique<FakePipeAgent>(std::move(reply));
        else
            a.pageant = std::make_unique<FakePageant>(std::move(reply));
        return a;
    }
    bool running() const { return (pipe && pipe->running()) || (pageant && pageant->running()); }
};

const char* name(Transport t) { return t == Transport::Pipe ? "named pipe" : "Pageant"; }

class AgentTransports : public ::testing::TestWithParam<Transport> {
protected:
    // libsodium and libssh are set up for every test, and libssh is finalised after it.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        ASSERT_EQ(ssh_init(), SSH_OK);
    }
    void TearDown() override { ssh_finalize(); }
};

TEST_P(AgentTransports, RequestsAreAnswered) {
    const AgentKey key;
    // raw is null, so each handler reply is length-framed by the fake.
    Agents agents = Agents::start(GetParam(), {[&](std::string_view r) { return key.serve(r); }, nullptr});
    // A real agent that owns the pipe or the Pageant window would answer instead of the fake, so
    // the test skips.
    if (!agents.running()) GTEST_SKIP() << "another agent holds the " << name(GetParam());
    auto agent = platform::connect_agent();
    ASSERT_TRUE(agent.ok()) << agent.error().chain();
    for (int i = 0; i < 3; ++i) {  // one connection, several requests
        auto reply = (*agent)->request(std::string(1, static_cast<char>(ssh::kAgentRequestIdentities)));
        ASSERT_TRUE(reply.ok()) << reply.error().chain();
        auto ids = ssh::parse_identities_answer(*reply);
        ASSERT_TRUE(ids.ok());
        ASSERT_EQ(ids->size(), 1u);
        EXPECT_EQ((*ids)[0].blob, key.blob);
        EXPECT_EQ((*ids)[0].comment, "fake agent key");
    }
}

// The route a login takes: the identities are listed, libssh talks to the
// filtering bridge, and the signature comes from the agent.
TEST_P(AgentTransports, LoginThroughTheBridge) {
    const AgentKey key;
    Agents agents = Agents::start(GetParam(), {[&](std::string_view r) { return key.serve(r); }, nullptr});
    if (!agents.running()) GTEST_SKIP() << "another agent holds the " << name(GetParam());
    // The server accepts only the fake agent's key, so a successful login shows the signature came
    // from that agent.
    PubkeyServer server(key.blob);
    ASSERT_NE(server.port(), 0);

    ssh_session s = ssh_new();
    const unsigned int port = server.port();
    const bool no = false;
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, "tester");
    // Keeps libssh from reading the user's ssh config, which could change the host, port or user.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ASSERT_EQ(ssh_connect(s), SSH_OK) << ssh_get_error(s);

    auto agent = platform::connect_agent();
    ASSERT_TRUE(agent.ok()) << agent.error().chain();
    // The first request lists identities; identities_to_offer picks the ones the filter is given.
    auto listed = ssh::parse_identities_answer(
        *(*agent)->request(std::string(1, static_cast<char>(ssh::kAgentRequestIdentities))));
    ASSERT_TRUE(listed.ok());
    ssh::AgentFilter filter(**agent, ssh::identities_to_offer(*listed));
    // The bridge gives libssh a socket and answers each message libssh sends by calling
    // filter.serve.
    auto bridge = platform::AgentBridge::start([&](std::string_view r) { return filter.serve(r); });
    ASSERT_TRUE(bridge.ok()) << bridge.error().chain();
    ASSERT_EQ(ssh_set_agent_socket(s, static_cast<socket_t>((*bridge)->library_socket())), SSH_OK);
    EXPECT_EQ(platform::userauth_agent(s, "tester"), SSH_AUTH_SUCCESS) << ssh_get_error(s);
    // Destroying the bridge first means its thread is done with filter before filter is inspected.
    bridge->reset();
    // No fault may have been recorded while libssh and the agent talked through the filter.
    EXPECT_FALSE(filter.failure().has_value());
    ssh_disconnect(s);
    ssh_free(s);
    // accepted is set only on a verified signature, not on the client's key query.
    EXPECT_TRUE(server.accepted());
}

// Faults of the agent become errors, never a hang or a crash.
TEST_P(AgentTransports, BrokenRepliesAreErrors) {
    struct Case {
        const char* what;
        std::function<std::string(std::string_view)> raw;
        const char* pipe_text;
        const char* pageant_text;
    };
    // Raw, unframed replies: a zero length prefix, a length far too large, and nothing at all. The
    // pipe client reads an empty reply as a hang-up, while the Pageant client reads it as a
    // refusal, hence the two expected texts.
    const Case cases[] = {
        {"empty message", [](std::string_view) { return std::string(4, '\0'); }, "неверная длина сообщения агента",
         "неверная длина сообщения агента"},
        {"oversized length", [](std::string_view) { return std::string("\x7f\xff\xff\xff", 4); },
         "неверная длина сообщения агента", "неверная длина сообщения агента"},
        {"hang-up or refusal", [](std::string_view) { return std::string(); }, "агент закрыл соединение",
         "Pageant отказал в запросе"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake per case, so one broken exchange cannot leak into the next.
        Agents agents = Agents::start(GetParam(), {nullptr, c.raw});
        if (!agents.running()) GTEST_SKIP() << "another agent holds the " << name(GetParam());
        auto agent = platform::connect_agent();
        ASSERT_TRUE(agent.ok()) << agent.error().chain();
        auto reply = (*agent)->request(std::string(1, static_cast<char>(ssh::kAgentRequestIdentities)));
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().chain(), GetParam() == Transport::Pipe ? c.pipe_text : c.pageant_text);
    }
}

// Runs every AgentTransports test once per transport, and names the instances Pipe and Pageant.
INSTANTIATE_TEST_SUITE_P(Windows, AgentTransports, ::testing::Values(Transport::Pipe, Transport::Pageant),
                         [](const auto& info) { return info.param == Transport::Pipe ? "Pipe" : "Pageant"; });

// A mapping already holding the request's name may belong to another
// program: nothing is written into it and Pageant is not asked.
TEST(PageantRequests, ATakenMappingNameIsRefused) {
    const AgentKey key;
    FakePageant pageant({[&](std::string_view r) { return key.serve(r); }, nullptr});
    if (!pageant.running()) GTEST_SKIP() << "another agent holds Pageant's window";
    char name[64];
    // The refusal checked below requires this to be the name the client uses for a request from
    // this thread. The mapping is created before the client asks, so the client finds the name
    // taken.
    std::snprintf(name, sizeof name, "PageantRequest%08lx", static_cast<unsigned long>(GetCurrentThreadId()));
    HANDLE squat = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name);
    ASSERT_NE(squat, nullptr);
    auto agent = platform::connect_agent();
    ASSERT_TRUE(agent.ok()) << agent.error().chain();
    auto reply = (*agent)->request(std::string(1, static_cast<char>(ssh::kAgentRequestIdentities)));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().chain(), "имя области обмена с Pageant уже занято");
    // Pageant was never asked, and the mapping still holds only zeros, so nothing was written into
    // it.
    EXPECT_EQ(pageant.requests(), 0);
    auto* view = static_cast<const unsigned char*>(MapViewOfFile(squat, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(std::all_of(view, view + 8192, [](unsigned char b) { return b == 0; }));
    UnmapViewOfFile(view);
    CloseHandle(squat);
}

// An agent may wait for its user before it answers; cancel() from another
// thread ends the request waiting on the pipe, and every later one.
TEST(AgentCancel, APipeRequestWaitingForTheAgentEnds) {
    // A manual-reset event, initially unset, on which the fake's reply blocks so the request stays
    // unanswered.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    {
        FakePipeAgent pipe({nullptr, [&](std::string_view) {
                                WaitForSingleObject(release, 30'000);
                                return std::string();  // hang up
                            }});
        if (!pipe.running()) {
            CloseHandle(release);
            GTEST_SKIP() << "another agent holds the named pipe";
        }
        auto agent = platform::connect_agent();
        ASSERT_TRUE(agent.ok()) << agent.error().chain();
        std::atomic<bool> done{false};
        // Starts as an error so reply holds a value before the asker thread assigns it.
        Result<std::string> reply = Error("");
        std::thread asker([&] {
            reply = (*agent)->request(std::string(1, static_cast<char>(ssh::kAgentRequestIdentities)));
            done = true;
        });
        while (pipe.requests() == 0) Sleep(10);  // the agent holds the request now
        // The asker must still be blocked on the agent's reply.
        EXPECT_FALSE(done);
        (*agent)->cancel();
        asker.join();
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().chain(), "запрос к агенту прерван");
        // After cancel, a new request fails at once with the same message instead of reaching the
        // agent.
        auto later = (*agent)->request(std::string(1, static_cast<char>(ssh::kAgentRequestIdentities)));
        ASSERT_FALSE(later.ok());
        EXPECT_EQ(later.error().chain(), "запрос к агенту прерван");
        // Releasing the event lets the handler return and hang up, so the pipe thread can finish
        // and the fake's destructor can join.
        SetEvent(release);
    }
    CloseHandle(release);
}

// The bridge's cancel() ends the library's wait on its socket (a duplicate of
// the bridge's end) as well as the bridge's own thread.
TEST(AgentCancel, TheBridgeEndsTheLibrarysWait) {
    // The handler returns one byte for each request, but no request is sent here, so nothing
    // arrives on the socket.
    auto bridge = platform::AgentBridge::start([](std::string_view) { return std::string(1, '\x05'); });
    ASSERT_TRUE(bridge.ok()) << bridge.error().chain();
    const auto library = static_cast<SOCKET>((*bridge)->library_socket());
    // Stays 1 while recv waits. Since no byte is ever sent, any change means the wait ended by
    // shutdown or error.
    std::atomic<int> got{1};
    std::thread reader([&] {
        char c;
        got = recv(library, &c, 1, 0);
    });
    // Gives the reader time to block in recv before cancel.
    Sleep(100);
    (*bridge)->cancel();
    // Waits up to about five seconds for recv to return.
    for (int i = 0; i < 500 && got == 1; ++i) Sleep(10);
    const bool ended = got != 1;
    closesocket(library);  // also wakes the reader if cancel() did not
    reader.join();
    EXPECT_TRUE(ended);
    // A result of 0 or less means a closed or failed socket, not data.
    EXPECT_LE(got, 0);
    bridge->reset();  // its thread has ended: this returns
}

TEST(AgentChoice, PipeFirstThenPageantThenAMessage) {
    {
        // Before any fake starts, connect_agent fails; rfind from position 0 checks that the
        // message begins with the text naming both transports.
        auto none = platform::connect_agent();
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error().chain().rfind("ни агент OpenSSH, ни Pageant не найдены: ", 0), 0u)
            << none.error().chain();
    }
    const AgentKey key;
    const Handler serve = [&](std::string_view r) { return key.serve(r); };
    FakePipeAgent pipe({serve, nullptr});
    FakePageant pageant({serve, nullptr});
    if (!pipe.running() || !pageant.running()) GTEST_SKIP() << "another agent is running";
    auto agent = platform::connect_agent();
    ASSERT_TRUE(agent.ok());
    ASSERT_TRUE((*agent)->request(std::string(1, static_cast<char>(ssh::kAgentRequestIdentities))).ok());
    // With both fakes up, the single request goes to the pipe agent and Pageant sees none.
    EXPECT_EQ(pipe.requests(), 1);
    EXPECT_EQ(pageant.requests(), 0);
}

}  // namespace
}  // namespace varnolt
