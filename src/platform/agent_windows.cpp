// Windows: the OpenSSH agent's named pipe first, then Pageant through its
// documented WM_COPYDATA request over a named shared-memory block.
#include <libssh/libssh.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/agent.h"

namespace varnolt::platform {

namespace {

constexpr ULONG_PTR kPageantCopyDataId = 0x804e50ba;
constexpr std::size_t kPageantMaxMessage = 8192;

Error windows_error(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (text) {
        int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (n > 1) {
            out.resize(static_cast<std::size_t>(n - 1));
            WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
        }
        LocalFree(text);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    if (out.empty()) out = "ошибка Windows " + std::to_string(code);
    return Error(out);
}

std::string frame(std::string_view message) {
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(message.size());
    out[0] = static_cast<char>(n >> 24), out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8), out[3] = static_cast<char>(n);
    out.append(message);
    return out;
}

std::uint32_t frame_length(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

class PipeAgent final : public AgentConnection {
public:
    explicit PipeAgent(HANDLE pipe) : pipe_(pipe) {}
    ~PipeAgent() override { CloseHandle(pipe_); }

    Result<std::string> request(std::string_view message) override {
        const std::string out = frame(message);
        DWORD written = 0;
        if (!WriteFile(pipe_, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) || written != out.size())
            return windows_error(GetLastError());
        unsigned char len[4];
        if (auto st = read_exact(reinterpret_cast<char*>(len), 4); !st) return st.take_error();
        const std::uint32_t n = frame_length(len);
        if (n == 0 || n > kMaxAgentMessage) return Error("неверная длина сообщения агента");
        std::string reply(n, '\0');
        if (auto st = read_exact(reply.data(), n); !st) return st.take_error();
        return reply;
    }

private:
    Status read_exact(char* out, DWORD size) {
        while (size > 0) {
            DWORD got = 0;
            if (!ReadFile(pipe_, out, size, &got, nullptr)) return windows_error(GetLastError());
            if (got == 0) return Error("агент закрыл соединение");
            out += got;
            size -= got;
        }
        return {};
    }

    HANDLE pipe_;
};

class PageantAgent final : public AgentConnection {
public:
    Result<std::string> request(std::string_view message) override {
        HWND window = FindWindowW(L"Pageant", L"Pageant");
        if (!window) return Error("Pageant не запущен");
        if (message.size() + 4 > kPageantMaxMessage) return Error("запрос к Pageant слишком длинный");
        char name[64];
        std::snprintf(name, sizeof name, "PageantRequest%08lx", static_cast<unsigned long>(GetCurrentThreadId()));
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(kPageantMaxMessage), name);
        if (!mapping) return windows_error(GetLastError());
        auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        if (!view) {
            Error e = windows_error(GetLastError());
            CloseHandle(mapping);
            return e;
        }
        const std::string out = frame(message);
        std::memcpy(view, out.data(), out.size());
        COPYDATASTRUCT cds{};
        cds.dwData = kPageantCopyDataId;
        cds.cbData = static_cast<DWORD>(std::strlen(name) + 1);
        cds.lpData = name;
        Result<std::string> result = Error("Pageant отказал в запросе");
        if (SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) != 0) {
            const std::uint32_t n = frame_length(view);
            if (n == 0 || n + 4 > kPageantMaxMessage)
                result = Error("неверная длина сообщения агента");
            else
                result = std::string(reinterpret_cast<char*>(view) + 4, n);
        }
        SecureZeroMemory(view, kPageantMaxMessage);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return result;
    }
};

}  // namespace

Result<std::unique_ptr<AgentConnection>> connect_agent() {
    HANDLE pipe = CreateFileW(L"\\\\.\\pipe\\openssh-ssh-agent", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return std::unique_ptr<AgentConnection>(new PipeAgent(pipe));
    const DWORD pipe_error = GetLastError();
    if (FindWindowW(L"Pageant", L"Pageant")) return std::unique_ptr<AgentConnection>(new PageantAgent());
    return windows_error(pipe_error).wrap("ни агент OpenSSH, ни Pageant не найдены");
}

Result<std::unique_ptr<AgentBridge>> AgentBridge::start(Serve) {
    // libssh 0.10 builds its agent client only for POSIX systems.
    return Error("вход через агент не поддерживается библиотекой SSH этой сборки");
}

int userauth_agent(ssh_session_struct*, const char*) { return SSH_AUTH_DENIED; }

}  // namespace varnolt::platform
