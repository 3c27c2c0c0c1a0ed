// Windows: the OpenSSH agent's named pipe first, then Pageant through its
// documented WM_COPYDATA request over a named shared-memory block. The bridge
// handed to libssh is a connected pair of loopback TCP sockets (Winsock has
// no socketpair).
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "base/win32.h"
#include "platform/agent.h"
#include "platform/platform.h"

// libssh 0.10 builds its agent login (and ssh_set_agent_socket) on Windows
// too, but declares the login only for other systems, since its own agent
// lookup there knows only SSH_AUTH_SOCK. It is given our bridge's socket, so
// the declaration it leaves out is made here.
extern "C" LIBSSH_API int ssh_userauth_agent(ssh_session session, const char* username);

namespace varnolt::platform {

namespace {

constexpr ULONG_PTR kPageantCopyDataId = 0x804e50ba;
constexpr std::size_t kPageantMaxMessage = 8192;
constexpr DWORD kTimeoutMs = 10'000;
constexpr wchar_t kAgentPipe[] = L"\\\\.\\pipe\\openssh-ssh-agent";

// Reads one framed message with `read_exact`; an error for a bad length.
template <class ReadExact>
Result<std::string> read_message(ReadExact&& read_exact) {
    char prefix[4];
    if (Status st = read_exact(prefix, 4); !st) return st.take_error();
    auto n = agent_message_length(std::string_view(prefix, 4));
    if (!n) return n.take_error();
    std::string msg(*n, '\0');
    if (Status st = read_exact(msg.data(), *n); !st) return st.take_error();
    return msg;
}

// The pipe is opened for overlapped I/O so that cancel() can end a transfer
// from another thread at any point: the agent may take as long as its user
// needs to confirm a signature, so there is no time limit.
class PipeAgent final : public AgentConnection {
public:
    explicit PipeAgent(HANDLE pipe)
        : pipe_(pipe),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          cancel_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~PipeAgent() override {
        CloseHandle(pipe_);
        if (event_) CloseHandle(event_);
        if (cancel_) CloseHandle(cancel_);
    }

    Result<std::string> request(std::string_view message) override {
        const std::string out = frame_agent_message(message);
        if (Status st = transfer(const_cast<char*>(out.data()), static_cast<DWORD>(out.size()), false); !st)
            return st.take_error();
        return read_message([this](char* p, DWORD n) { return transfer(p, n, true); });
    }
    // The event stays set, so a transfer started later ends at once too.
    void cancel() override {
        if (cancel_) SetEvent(cancel_);
    }

private:
    Status transfer(char* data, DWORD size, bool reading) {
        if (!event_ || !cancel_) return windows_error(GetLastError());
        while (size > 0) {
            if (WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0) return Error("запрос к агенту прерван");
            OVERLAPPED ov{};
            ov.hEvent = event_;
            ResetEvent(event_);
            const BOOL ok =
                reading ? ReadFile(pipe_, data, size, nullptr, &ov) : WriteFile(pipe_, data, size, nullptr, &ov);
            if (!ok && GetLastError() != ERROR_IO_PENDING) return pipe_error(GetLastError());
            const HANDLE events[2] = {event_, cancel_};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(pipe_, &ov);
                DWORD ignored = 0;
                GetOverlappedResult(pipe_, &ov, &ignored, TRUE);
                return Error("запрос к агенту прерван");
            }
            DWORD done = 0;
            if (!GetOverlappedResult(pipe_, &ov, &done, FALSE)) return pipe_error(GetLastError());
            if (done == 0) return Error("агент закрыл соединение");
            data += done;
            size -= done;
        }
        return {};
    }

    static Error pipe_error(DWORD code) {
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return Error("агент закрыл соединение");
        return windows_error(code);
    }

    HANDLE pipe_;
    HANDLE event_;
    HANDLE cancel_;
};

class PageantAgent final : public AgentConnection {
public:
    // A WM_COPYDATA request cannot be withdrawn; Pageant answers at once, and
    // kTimeoutMs bounds one that does not.
    void cancel() override {}
    Result<std::string> request(std::string_view message) override {
        HWND window = FindWindowW(L"Pageant", L"Pageant");
        if (!window) return Error("Pageant не запущен");
        if (message.size() + 4 > kPageantMaxMessage) return Error("запрос к Pageant слишком длинный");
        char name[64];
        std::snprintf(name, sizeof name, "PageantRequest%08lx", static_cast<unsigned long>(GetCurrentThreadId()));
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(kPageantMaxMessage), name);
        if (!mapping) return windows_error(GetLastError());
        // A mapping that already has this name is someone else's: our request
        // (and the agent's signature) would be written into it.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(mapping);
            return Error("имя области обмена с Pageant уже занято");
        }
        auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        if (!view) {
            Error e = windows_error(GetLastError());
            CloseHandle(mapping);
            return e;
        }
        const std::string out = frame_agent_message(message);
        std::memcpy(view, out.data(), out.size());
        COPYDATASTRUCT cds{};
        cds.dwData = kPageantCopyDataId;
        cds.cbData = static_cast<DWORD>(std::strlen(name) + 1);
        cds.lpData = name;
        DWORD_PTR answered = 0;
        Result<std::string> result = Error("Pageant отказал в запросе");
        if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, kTimeoutMs,
                                 &answered)) {
            result = Error("Pageant не отвечает");
        } else if (answered != 0) {
            auto n = agent_message_length(std::string_view(reinterpret_cast<char*>(view), 4));
            if (!n || *n + 4 > kPageantMaxMessage)
                result = Error("неверная длина сообщения агента");
            else
                result = std::string(reinterpret_cast<char*>(view) + 4, *n);
        }
        SecureZeroMemory(view, kPageantMaxMessage);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return result;
    }
};

// --- the bridge ---

struct Winsock {
    bool ready = false;
    Winsock() {
        WSADATA data;
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
        if (ready) WSACleanup();
    }
};

Error socket_error() { return windows_error(static_cast<unsigned long>(WSAGetLastError())); }

void close_socket(SOCKET& s) {
    if (s != INVALID_SOCKET) closesocket(s);
    s = INVALID_SOCKET;
}

Status send_all(SOCKET s, std::string_view data) {
    while (!data.empty()) {
        const int n = send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
        if (n <= 0) return socket_error();
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status recv_all(SOCKET s, char* out, DWORD size) {
    while (size > 0) {
        const int n = recv(s, out, static_cast<int>(size), 0);
        if (n == 0) return Error("агент закрыл соединение");
        if (n < 0) return socket_error();
        out += n;
        size -= static_cast<DWORD>(n);
    }
    return {};
}

// The bridge's two ends and what answers on them, shared with its thread.
struct BridgeLine {
    Winsock winsock;  // first member: started before, cleaned up after the sockets
    SOCKET ours, theirs;
    AgentBridge::Serve serve;
    BridgeLine(SOCKET o, SOCKET t, AgentBridge::Serve s) : ours(o), theirs(t), serve(std::move(s)) {}
    BridgeLine(const BridgeLine&) = delete;
    BridgeLine& operator=(const BridgeLine&) = delete;
    ~BridgeLine() {
        close_socket(ours);
        close_socket(theirs);
    }
    void end() const {
        shutdown(theirs, SD_BOTH);
        shutdown(ours, SD_BOTH);
    }
};

class SocketBridge final : public AgentBridge {
public:
    SocketBridge(SOCKET ours, SOCKET theirs, SOCKET library, Serve serve)
        : line_(std::make_shared<BridgeLine>(ours, theirs, std::move(serve))), library_(library) {
        std::thread([line = line_] {
            for (;;) {
                auto msg = read_message([&](char* p, DWORD n) { return recv_all(line->ours, p, n); });
                if (!msg) return;
                if (!send_all(line->ours, frame_agent_message(line->serve(*msg)))) return;
            }
        }).detach();
    }
    ~SocketBridge() override {
        line_->end();
        if (!handed_) close_socket(library_);
    }
    std::intptr_t library_socket() const override { return static_cast<std::intptr_t>(library_); }
    void handed_over() override { handed_ = true; }
    // Shutting a socket down ends it for every descriptor of it, the
    // library's duplicate included.
    void cancel() override { line_->end(); }

private:
    std::shared_ptr<BridgeLine> line_;
    SOCKET library_;
    bool handed_ = false;
};

}  // namespace

Result<std::unique_ptr<AgentConnection>> connect_agent() {
    // The pipe server may not impersonate us beyond identifying the caller.
    const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    HANDLE pipe = CreateFileW(kAgentPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeW(kAgentPipe, kTimeoutMs))
        pipe = CreateFileW(kAgentPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return std::unique_ptr<AgentConnection>(new PipeAgent(pipe));
    const DWORD pipe_error = GetLastError();
    if (FindWindowW(L"Pageant", L"Pageant")) return std::unique_ptr<AgentConnection>(new PageantAgent());
    return windows_error(pipe_error).wrap("ни агент OpenSSH, ни Pageant не найдены");
}

Result<std::unique_ptr<AgentBridge>> AgentBridge::start(Serve serve) {
    Winsock winsock;
    if (!winsock.ready) return socket_error();
    auto pair = stream_pair();
    if (!pair) return pair.take_error();
    SOCKET ours = static_cast<SOCKET>(pair->first), theirs = static_cast<SOCKET>(pair->second);
    // libssh closes the socket it is given; it gets a duplicate of ours.
    WSAPROTOCOL_INFOW info{};
    SOCKET library = INVALID_SOCKET;
    if (WSADuplicateSocketW(theirs, GetCurrentProcessId(), &info) == 0)
        library = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, 0);
    if (library == INVALID_SOCKET) {
        Error e = socket_error();
        close_socket(ours);
        close_socket(theirs);
        return e;
    }
    try {
        return std::unique_ptr<AgentBridge>(new SocketBridge(ours, theirs, library, std::move(serve)));
    } catch (const std::system_error& e) {  // no thread for it; its line closed the pair
        close_socket(library);
        return Error(e.what());
    }
}

int userauth_agent(ssh_session_struct* session, const char* user) { return ssh_userauth_agent(session, user); }

}  // namespace varnolt::platform
