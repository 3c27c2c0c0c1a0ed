// An SSH agent that makes its user wait: it passes every request on to the
// agent named by SSH_AUTH_SOCK, except signature requests, which it holds
// until release() (as an agent holds them while its user decides whether
// to confirm). It takes SSH_AUTH_SOCK over while it lives.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnolt::test {

class HoldingAgent {
public:
    explicit HoldingAgent(const std::filesystem::path& socket);
    ~HoldingAgent();
    HoldingAgent(const HoldingAgent&) = delete;
    HoldingAgent& operator=(const HoldingAgent&) = delete;

    // How many signature requests have been held so far.
    int held();
    void release();

private:
    void serve(int client);

    std::string upstream_;
    std::filesystem::path socket_;
    int listener_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
    bool stop_ = false;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace varnolt::test
