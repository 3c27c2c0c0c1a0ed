/*
 * Runs the child on Windows: CreateProcessW starts this executable again with an inheritable
 * pipe's write end as standard output. The parent keeps the read end. kill ends the child with
 * kKilledExit, so wait reports the same code as the POSIX side. wait keeps no state and asks the
 * handle on every call. The destructor kills, waits and closes both handles.
 */
#include <windows.h>

#include <cstdio>
#include <utility>

#include "child_process.h"

namespace varnolt::test {

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE out = nullptr;  // read end of the child's standard output
};

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& args, std::string& error) {
    // Both pipe handles start out inheritable.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        error = "CreatePipe: " + std::to_string(GetLastError());
        return std::nullopt;
    }
    // Only the write end is to be inherited by the child.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Every argument quoted; they are ASCII and hold no quotes.
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    // Widening each char one by one is correct only because the arguments are ASCII.
    for (const auto& a : args) command += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // Standard input and error stay the parent's, so the child's failure messages show in the test
    // output.
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write_end;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // Under Wine, starting a process right after killing another one
    // sometimes fails with ERROR_INTERNAL_ERROR (about once in 400 rounds
    // here); the next attempt starts it.
    BOOL ok = FALSE;
    // At most five attempts, 100 ms apart; each retry logs the code of the previous failure.
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
        if (attempt > 0) {
            std::fprintf(stderr, "CreateProcessW failed (%lu), starting again\n", GetLastError());
            Sleep(100);
        }
        // CreateProcessW may write into the command line, so it gets the string's mutable buffer.
        // TRUE lets the child inherit the write end.
        ok = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    }
    // With the parent's copy closed, ReadFile reports the end once the child's copy is gone.
    CloseHandle(write_end);
    if (!ok) {
        error = "CreateProcessW: " + std::to_string(GetLastError());
        CloseHandle(read_end);
        return std::nullopt;
    }
    CloseHandle(pi.hThread);
    ChildProcess child;
    child.impl_ = new Impl{pi.hProcess, read_end};
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}

ChildProcess::~ChildProcess() {
    if (!impl_) return;
    kill();
    wait();
    CloseHandle(impl_->out);
    CloseHandle(impl_->process);
    delete impl_;
}

std::optional<char> ChildProcess::read_byte() {
    char c = 0;
    DWORD n = 0;
    // ReadFile fails, or reads 0 bytes, once no writer remains; both cases give nullopt.
    if (ReadFile(impl_->out, &c, 1, &n, nullptr) && n == 1) return c;
    return std::nullopt;
}

void ChildProcess::kill() { TerminateProcess(impl_->process, kKilledExit); }

int ChildProcess::wait() {
    // A process handle stays signalled after the end, so later calls return at once.
    WaitForSingleObject(impl_->process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(impl_->process, &code);
    return static_cast<int>(code);
}

void tell_parent(char c) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &c, 1, &n, nullptr);
}

}  // namespace varnolt::test
