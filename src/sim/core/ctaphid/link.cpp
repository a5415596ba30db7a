/*
 * Runs the key's side of CTAPHID under one mutex. receive parses each report and either answers at
 * once (INIT, errors) or reassembles a request, and a complete request becomes the running
 * Transaction posted to the serial worker. execute takes the next armed fault, runs PING, WINK or
 * the Handler without holding the lock, and then sends the framed answer. reset and a re-INIT of
 * the running channel abort the transaction, which makes execute drop its answer. CANCEL only
 * marks the transaction, so a CBOR answer turns into the cancel status.
 */
#include "sim/core/ctaphid/link.hpp"

#include <exception>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "sim/core/ctaphid/constants.hpp"
#include "sim/core/ctaphid/packet.hpp"

namespace quillbox::sim::ctaphid {

namespace {
const logging::Logger logger("quillbox.sim.ctaphid");

// Only CBOR and the vendor range 0x40..0x7F reach the Handler. Other commands besides PING and
// WINK, such as MSG and LOCK, get INVALID_CMD.
bool is_routed_to_handler(std::uint8_t command) {
    return command == command::CBOR ||
           (command >= command::VENDOR_FIRST && command <= command::VENDOR_LAST);
}
}  // namespace

void Transaction::keepalive(std::uint8_t status) {
    // send_keepalive takes the link's mutex, so a keep-alive never interleaves with the reports of
    // another answer.
    link_.send_keepalive(*this, status);
}

CtaphidLink::CtaphidLink(DeviceVersion version, Sender send, Handler& handler,
                         SerialExecutor& worker)
    : version_(version), send_(std::move(send)), handler_(handler), worker_(worker) {}

// Reports that are not exactly 64 bytes give no packet and are ignored without an answer.
void CtaphidLink::receive(ByteView report) {
    auto packet = parse_packet(report);
    if (!packet)
        return;
    std::lock_guard lock(mutex_);
    // Channel 0 is never allocated, so any packet on it, init or continuation, gets
    // INVALID_CHANNEL.
    if (packet->cid == 0) {
        send_error_locked(0, error::INVALID_CHANNEL);
        return;
    }
    if (packet->is_init)
        handle_init_packet(packet->cid, packet->command, packet->length, packet->data);
    else
        handle_continuation(packet->cid, packet->sequence, packet->data);
}

void CtaphidLink::handle_init_packet(std::uint32_t cid, std::uint8_t command, std::uint16_t length,
                                     ByteView data) {
    // INIT is tested before the channel and busy checks below, which is what lets it through
    // during another channel's transaction.
    if (command == command::INIT) {
        handle_init_command(cid, length, data);
        return;
    }
    if (command == command::CANCEL) {
        // No answer of its own: the cancelled request answers instead.
        if (running_ && running_->cid() == cid) {
            running_->cancelled_ = true;
            handler_.interrupt();
        }
        return;
    }
    // Apart from INIT and CANCEL, a command needs a channel that INIT handed out. Broadcast is
    // rejected.
    if (cid == BROADCAST_CID || !channels_.contains(cid)) {
        send_error_locked(cid, error::INVALID_CHANNEL);
        return;
    }
    if (assembling_) {
        if (assembling_->cid() == cid) {
            // A new message before the previous one was complete.
            assembling_.reset();
            send_error_locked(cid, error::INVALID_SEQ);
            return;
        }
        // With a 3 s timeout, a second channel arriving 1 s after the partial message's last
        // packet gets CHANNEL_BUSY. Arriving 4 s after, it takes over, and the stalled channel is
        // told MSG_TIMEOUT.
        if (std::chrono::steady_clock::now() - assembling_->last_activity() <
            STALLED_MESSAGE_TIMEOUT) {
            send_error_locked(cid, error::CHANNEL_BUSY);
            return;
        }
        send_error_locked(assembling_->cid(), error::MSG_TIMEOUT);
        assembling_.reset();
    }
    // At most one request exists at a time, either being assembled or running, so this catches a
    // request arriving while the worker still handles the previous one.
    if (running_) {
        send_error_locked(cid, error::CHANNEL_BUSY);
        return;
    }
    // Checked before the assembler is built, because its constructor requires a length within
    // MAX_MESSAGE_SIZE while the 16-bit field can announce up to 65535.
    if (length > MAX_MESSAGE_SIZE) {
        send_error_locked(cid, error::INVALID_LEN);
        return;
    }
    // Using the channel moves it to the front, so eviction by a later broadcast INIT spares it
    // longest.
    channels_.touch(cid);
    MessageAssembler message(cid, command, length, data);
    // A message of at most 57 bytes is complete with its init packet and is dispatched without
    // keeping an assembler.
    if (message.complete())
        dispatch_locked(cid, command, message.take_payload());
    else
        assembling_.emplace(std::move(message));
}

void CtaphidLink::handle_init_command(std::uint32_t cid, std::uint16_t length, ByteView data) {
    // Requiring exactly 8 keeps the nonce copy below within the 57-byte data area.
    if (length != INIT_NONCE_SIZE) {
        send_error_locked(cid, error::INVALID_LEN);
        return;
    }
    std::uint32_t assigned = cid;
    if (cid == BROADCAST_CID) {
        // A new channel may evict the least recently used one. The answer still goes out on the
        // broadcast id and carries the new id inside.
        assigned = channels_.allocate();
    } else if (channels_.contains(cid)) {
        // Re-synchronisation: whatever the channel was doing is abandoned.
        if (assembling_ && assembling_->cid() == cid)
            assembling_.reset();
        if (running_ && running_->cid() == cid)
            abort_running_locked();
        channels_.touch(cid);
    } else {
        send_error_locked(cid, error::INVALID_CHANNEL);
        return;
    }
    // The answer is 8 nonce bytes, 4 channel bytes, the protocol version, 3 device version bytes
    // and 1 capability byte: 17 bytes in all.
    Bytes answer(data.begin(), data.begin() + INIT_NONCE_SIZE);
    append_be32(answer, assigned);
    answer.push_back(PROTOCOL_VERSION);
    answer.push_back(version_.major);
    answer.push_back(version_.minor);
    answer.push_back(version_.build);
    answer.push_back(capability::WINK | capability::CBOR | capability::NMSG);
    send_locked(cid, command::INIT, answer);
}

void CtaphidLink::handle_continuation(std::uint32_t cid, std::uint8_t sequence, ByteView data) {
    if (!assembling_ || assembling_->cid() != cid)
        return;  // stray packets are ignored
    // A wrong sequence number throws away the whole partial message, so the host must restart it
    // with an init packet.
    if (!assembling_->add(sequence, data)) {
        assembling_.reset();
        send_error_locked(cid, error::INVALID_SEQ);
        return;
    }
    if (!assembling_->complete())
        return;
    std::uint8_t command = assembling_->command();
    Bytes payload = assembling_->take_payload();
    assembling_.reset();
    dispatch_locked(cid, command, std::move(payload));
}

void CtaphidLink::dispatch_locked(std::uint32_t cid, std::uint8_t command, Bytes payload) {
    // running_ is set under the lock before posting, so packets that arrive before the worker
    // starts already see the link busy.
    running_ = std::make_shared<Transaction>(*this, cid, command);
    // The task holds its own shared_ptr, so the Transaction outlives running_ being cleared by
    // reset or re-INIT.
    worker_.post([this, transaction = running_, payload = std::move(payload)]() mutable {
        execute(std::move(transaction), std::move(payload));
    });
}

void CtaphidLink::execute(std::shared_ptr<Transaction> transaction, Bytes payload) {
    std::optional<Fault> fault;
    {
        std::lock_guard lock(mutex_);
        // An aborted transaction leaves the fault queued for the next request that will actually
        // be answered.
        if (!faults_.empty() && !transaction->aborted()) {
            fault = faults_.front();
            faults_.pop_front();
        }
    }
    // A CtapError fault skips the command entirely, while other faults let it run and only reshape
    // the reports. The command runs without the mutex, so receive, CANCEL and keep-alives are not
    // blocked meanwhile.
    Answer answer = fault && fault->kind == Fault::Kind::CtapError
                        ? Answer::failure(fault->code)
                        : run_command(transaction->command(), payload, *transaction);
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        // Compared first, because reset or re-INIT may already have cleared running_, and a newer
        // request may have replaced it since.
        if (running_ == transaction)
            running_.reset();
        // running_ is cleared before this return, so the link is free again even when nothing is
        // sent.
        if (transaction->aborted() || answer.kind == Answer::Kind::Silent)
            return;
        std::uint8_t command = answer.kind == Answer::Kind::Error ? command::ERROR : answer.command;
        Bytes body =
            answer.kind == Answer::Kind::Error ? Bytes{answer.error} : std::move(answer.payload);
        // Whatever a cancelled CBOR request's handler returned, the answer becomes the single
        // status byte 0x2D. ERROR answers keep their code.
        if (transaction->cancelled() && command == command::CBOR)
            body = Bytes{CTAP2_ERR_KEEPALIVE_CANCEL};
        auto reports = shape_answer(transaction->cid(), command, std::move(body), fault);
        // DropLink keeps only the init report. After the mutex is released, the handler is told to
        // leave the bus.
        dropped = fault && fault->kind == Fault::Kind::DropLink;
        if (dropped)
            reports.resize(1);
        for (const auto& report : reports)
            send_(report);
    }
    if (dropped)
        handler_.link_dropped();
}

Answer CtaphidLink::run_command(std::uint8_t command, const Bytes& payload,
                                Transaction& transaction) {
    // PING echoes the payload unchanged on the same command.
    if (command == command::PING)
        return Answer::reply(command, payload);
    if (command == command::WINK) {
        handler_.winked();
        return Answer::reply(command, {});
    }
    if (!is_routed_to_handler(command))
        return Answer::failure(error::INVALID_CMD);
    try {
        // Exceptions become error answers here, so none escapes into the worker task. CtapError
        // keeps its code, and anything else is logged and becomes OTHER.
        return handler_.handle(command, payload, transaction);
    } catch (const CtapError& failure) {
        return Answer::failure(failure.code());
    } catch (const std::exception&) {
        logger.log(logging::Level::Error,
                   fmt::format("Command 0x{:02x} failed inside the key", command),
                   std::current_exception());
        return Answer::failure(error::OTHER);
    }
}

void CtaphidLink::reset() {
    std::lock_guard lock(mutex_);
    if (running_)
        abort_running_locked();
    // Clearing every channel means each host must INIT again before it can send any other command.
    assembling_.reset();
    channels_.clear();
}

void CtaphidLink::set_version(DeviceVersion version) {
    std::lock_guard lock(mutex_);
    version_ = version;
}

void CtaphidLink::arm(Fault fault) {
    std::lock_guard lock(mutex_);
    // Faults queue in order, and each is used up by exactly one answered request.
    faults_.push_back(fault);
}

std::size_t CtaphidLink::armed_faults() const {
    std::lock_guard lock(mutex_);
    return faults_.size();
}

void CtaphidLink::abort_running_locked() {
    // aborted_ is set before interrupt, so the woken handler already sees it. Clearing running_
    // lets a new request start while the old one still unwinds on the worker.
    running_->aborted_ = true;
    running_.reset();
    handler_.interrupt();
}

void CtaphidLink::send_error_locked(std::uint32_t cid, std::uint8_t code) {
    Bytes payload{code};
    send_locked(cid, command::ERROR, payload);
}

// fragment throws above 7609 bytes. The callers in this file pass at most 17 bytes: error codes,
// the INIT answer and keep-alive statuses.
void CtaphidLink::send_locked(std::uint32_t cid, std::uint8_t command, ByteView payload) {
    for (const auto& report : fragment(cid, command, payload))
        send_(report);
}

void CtaphidLink::send_keepalive(const Transaction& transaction, std::uint8_t status) {
    std::lock_guard lock(mutex_);
    // Once the host cancelled or the transaction was aborted, keep-alives stop.
    if (transaction.stopped())
        return;
    Bytes payload{status};
    send_locked(transaction.cid(), command::KEEPALIVE, payload);
}

}  // namespace quillbox::sim::ctaphid
