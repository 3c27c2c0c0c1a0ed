#include "ssh/sftp_flow.h"

#include <algorithm>
#include <climits>

namespace varnolt {

namespace {

// Calls before giving up on a partial packet in one go (see the shell flow):
// an SFTP reply of 16-32 KiB takes several calls of libssh's 4 KiB reads.
constexpr int kPartialReads = 64;

}  // namespace

class SftpChannelImpl final : public SftpChannel {
public:
    SftpChannelImpl(ssh_channel channel, transport::Executor ex, std::shared_ptr<Signal> signal,
                    const std::shared_ptr<const transport::Link>& link)
        : channel_(channel), executor_(ex), signal_(std::move(signal)), link_(link), pair_(link->counts) {}
    ssh_channel channel() override { return alive_ ? channel_ : nullptr; }
    asio::any_io_executor executor() override { return executor_; }
    bool alive() const override { return alive_; }
    std::shared_ptr<Signal> signal() override { return signal_; }

    long read(char* buf, std::size_t size) override {
        if (!alive_) return -1;
        // The client looks at every wake-up of the session (each delivery of
        // shell output among them): a look that cannot find anything must
        // not cost two poll() calls.
        const std::shared_ptr<const transport::Link> link = link_.lock();
        if (link && !input_.worth_reading(*link)) return 0;
        const std::uint64_t read_before = pair_->libssh.in_bytes;
        const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
        for (int i = 0; i < kPartialReads; ++i) {
            // What the server writes to its error stream only fills the
            // window. Drained first: a call for either stream reads the
            // pair and may complete a packet of the other, and a reply left
            // in the channel after the last call would wait for a wake-up
            // that nothing sends (the re-poll, 100 ms later).
            char junk[1024];
            while (ssh_channel_read_nonblocking(channel_, junk, sizeof junk, 1) > 0) {
            }
            const int n = ssh_channel_read_nonblocking(channel_, buf, want, 0);
            if (n > 0) return n;
            if (n < 0 || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) return -1;
            if (pair_->unread() == 0) break;
        }
        // Both streams found empty, and libssh read none of the pair on the
        // way (or a packet of one could have come in while the other was
        // read): both stay empty until it reads more.
        if (link && pair_->libssh.in_bytes == read_before) input_.found_empty(*link);
        return 0;
    }

    long write(const char* data, std::size_t size) override {
        if (!alive_) return -1;
        if (ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_)) return -1;
        const std::size_t room = std::min(size, transport::writable_bytes(ssh_channel_get_session(channel_)));
        if (room == 0) return 0;
        const int rc =
            ssh_channel_write(channel_, data, static_cast<std::uint32_t>(std::min<std::size_t>(room, UINT32_MAX)));
        return rc < 0 ? -1 : rc;
    }

    void abandon() override {
        alive_ = false;
        signal_->notify();
    }

    // After abandon(): closes and frees the libssh channel (the client and
    // its workers no longer touch it).
    void release() {
        if (!channel_) return;
        if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
        ssh_channel_free(channel_);
        channel_ = nullptr;
    }

private:
    ssh_channel channel_;
    transport::Executor executor_;
    std::shared_ptr<Signal> signal_;
    std::weak_ptr<const transport::Link> link_;  // the session's: it may go first
    std::shared_ptr<const transport::PairCounts> pair_;
    transport::ChannelInput input_;
    bool alive_ = true;
};

SftpFlow::SftpFlow(FlowContext context, Receiver<SftpCommand>& commands, Sender<SftpEvent>& events,
                   SftpWorkerStart start)
    : cx_(std::move(context)), commands_(commands), events_(events), start_(std::move(start)) {}

SftpFlow::~SftpFlow() { stop(); }

asio::awaitable<Result<Turn>> SftpFlow::turn() {
    // A closed request queue only stops this flow; the session goes on.
    if (queue_done_) co_return Turn::Idle;
    if (auto command = commands_.try_pop()) {
        co_await handle(std::move(*command));
        co_return Turn::Moved;
    }
    if (commands_.closed()) queue_done_ = true;
    co_return Turn::Idle;
}

// The session's teardown: the channel goes with the connection.
void SftpFlow::stop() {
    if (channel_) channel_->abandon();
}

asio::awaitable<Result<ssh_channel>> SftpFlow::open_channel() {
    ssh_session s = cx_.session();
    ssh_channel channel = ssh_channel_new(s);
    if (!channel) co_return transport::libssh_error(s);
    auto give_up = [this] { return cx_.tab_gone(); };
    int rc = co_await transport::repeat(cx_.signal, [&] { return ssh_channel_open_session(channel); }, give_up);
    if (rc == SSH_OK)
        rc = co_await transport::repeat(
            cx_.signal, [&] { return ssh_channel_request_subsystem(channel, "sftp"); }, give_up);
    if (rc != SSH_OK) {
        Error error = transport::libssh_error(s);
        ssh_channel_free(channel);
        co_return error;
    }
    co_return channel;
}

asio::awaitable<void> SftpFlow::handle(SftpCommand command) {
    // A Cancel is for a transfer on the channel there is; without a live one
    // there is nothing to stop (its transfers have failed) and none to open.
    if (std::holds_alternative<SftpCommand::Cancel>(command.value) && (!channel_ || !channel_->alive())) co_return;
    if (channel_ && !channel_->alive()) {
        // Given up by its client (the server closed it, or broke the
        // protocol): this command gets a fresh channel.
        channel_->release();
        channel_.reset();
    }
    if (!channel_) {
        auto channel = co_await open_channel();
        if (!channel) {
            events_.push({SftpEvent::Error{"не удалось открыть SFTP: " + channel.error().chain()}});
            cx_.waker.request_redraw();
            co_return;
        }
        channel_ = std::make_shared<SftpChannelImpl>(*channel, cx_.executor, cx_.signal, cx_.target);
    }
    if (start_) start_(std::move(command), channel_, events_, cx_.waker);
}

}  // namespace varnolt
