// An SSH agent that makes its user wait: it passes every request on to the
// agent named by SSH_AUTH_SOCK, except those of one type (signature
// requests unless told otherwise), which it holds until release(), as an
// agent holds them while its user decides whether to confirm. It takes
// SSH_AUTH_SOCK over while it lives.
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
    static constexpr unsigned char kIdentityRequest = 11;  // SSH_AGENTC_REQUEST_IDENTITIES
    static constexpr unsigned char kSignRequest = 13;      // SSH_AGENTC_SIGN_REQUEST
    explicit HoldingAgent(const std::filesystem::path& socket, unsigned char held_type = kSignRequest);
    ~HoldingAgent();
    HoldingAgent(const HoldingAgent&) = delete;
    HoldingAgent& operator=(const HoldingAgent&) = delete;

    // How many requests have been held so far.
    int held();
    void release();

private:
    void serve(int client);

    unsigned char held_type_;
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
