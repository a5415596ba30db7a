#pragma once
// The key's side of CTAPHID: channels, reassembly, busy state, INIT, PING, WINK, CANCEL,
// keep-alive and errors. Complete requests run on the key's worker through a Handler; the link
// frames the answers and sends them as input reports.
//
// One transaction runs at a time (from a request's first packet to its answer's last one): an
// init packet of another channel meanwhile gets CHANNEL_BUSY. INIT is answered at once even then,
// so that another client can still open the key.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quillbox/bytes.hpp"
#include "sim/core/ctaphid/assembler.hpp"
#include "sim/core/ctaphid/channel_table.hpp"
#include "sim/core/ctaphid/fault.hpp"
#include "sim/core/util/serial_executor.hpp"

namespace quillbox::sim::ctaphid {

class CtaphidLink;

// A request being handled: lets the handler keep the link alive and see a cancel.
class Transaction {
  public:
    Transaction(CtaphidLink& link, std::uint32_t cid, std::uint8_t command)
        : link_(link), cid_(cid), command_(command) {}

    std::uint32_t cid() const noexcept { return cid_; }
    std::uint8_t command() const noexcept { return command_; }

    // Sends CTAPHID KEEPALIVE with `status` on the request's channel (nothing once stopped).
    void keepalive(std::uint8_t status);

    // The host sent CANCEL on this channel.
    bool cancelled() const noexcept { return cancelled_; }
    // The answer will not be sent: the key lost power, or the channel was re-initialised.
    bool aborted() const noexcept { return aborted_; }
    bool stopped() const noexcept { return cancelled_ || aborted_; }

  private:
    friend class CtaphidLink;
    CtaphidLink& link_;
    std::uint32_t cid_;
    std::uint8_t command_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> aborted_{false};
};

struct Answer {
    enum class Kind { Reply, Error, Silent };
    Kind kind = Kind::Reply;
    std::uint8_t command = 0;  // Reply: the command echoed
    Bytes payload;
    std::uint8_t error = 0;  // Error: the CTAPHID error code

    static Answer reply(std::uint8_t command, Bytes payload) {
        return {Kind::Reply, command, std::move(payload), 0};
    }
    static Answer failure(std::uint8_t code) { return {Kind::Error, 0, {}, code}; }
    // Nothing is sent (the key left the bus while handling the request).
    static Answer silent() { return {Kind::Silent, 0, {}, 0}; }
};

class CtaphidLink {
  public:
    // The key behind the link. Every call runs on the key's worker thread, except interrupt().
    class Handler {
      public:
        virtual ~Handler() = default;
        // CBOR and vendor commands. May throw CtapError(code) to answer CTAPHID ERROR.
        virtual Answer handle(std::uint8_t command, const Bytes& payload,
                              Transaction& transaction) = 0;
        virtual void winked() {}
        // The running transaction was cancelled or aborted: wake whatever it waits for. Called
        // from any thread.
        virtual void interrupt() {}
        // A DropLink fault fired: the key must vanish from the bus now.
        virtual void link_dropped() {}
    };

    struct DeviceVersion {
        std::uint8_t major = 0, minor = 0, build = 0;
    };

    using Sender = std::function<void(const Bytes& report)>;

    CtaphidLink(DeviceVersion version, Sender send, Handler& handler, SerialExecutor& worker);

    // One output report of REPORT_SIZE bytes from the host (any thread; never blocks on a
    // running request).
    void receive(ByteView report);

    // The key lost power or re-enumerated: channels, partial messages and the running request
    // are forgotten; the running request's answer is never sent.
    void reset();

    // The version INIT reports from now on (the key got new firmware).
    void set_version(DeviceVersion version);

    // Queues a fault for the next answered request (INIT never counts).
    void arm(Fault fault);
    std::size_t armed_faults() const;

    // A stalled message of one channel yields to another channel after this time.
    static constexpr std::chrono::seconds STALLED_MESSAGE_TIMEOUT{3};

  private:
    friend class Transaction;
    void handle_init_packet(std::uint32_t cid, std::uint8_t command, std::uint16_t length,
                            ByteView data);
    void handle_init_command(std::uint32_t cid, std::uint16_t length, ByteView data);
    void handle_continuation(std::uint32_t cid, std::uint8_t sequence, ByteView data);
    void dispatch_locked(std::uint32_t cid, std::uint8_t command, Bytes payload);
    void execute(std::shared_ptr<Transaction> transaction, Bytes payload);
    Answer run_command(std::uint8_t command, const Bytes& payload, Transaction& transaction);
    void abort_running_locked();
    void send_error_locked(std::uint32_t cid, std::uint8_t code);
    void send_locked(std::uint32_t cid, std::uint8_t command, ByteView payload);
    void send_keepalive(const Transaction& transaction, std::uint8_t status);

    DeviceVersion version_;  // guarded by mutex_
    const Sender send_;
    Handler& handler_;
    SerialExecutor& worker_;

    mutable std::mutex mutex_;
    ChannelTable channels_;
    std::optional<MessageAssembler> assembling_;
    std::shared_ptr<Transaction> running_;
    std::deque<Fault> faults_;
};

}  // namespace quillbox::sim::ctaphid
