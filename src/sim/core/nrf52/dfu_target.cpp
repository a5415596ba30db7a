/*
 * Plays the target side of the nRF52 serial DFU protocol. handle takes one request with its opcode
 * first and, under one mutex, returns a Reply: an optional response message, an optional action
 * for the caller (DropLink, EndlessFrame, Activate) and an installed version. A transfer runs as
 * command object, then data objects. Executing the command object parses and checks the init
 * packet into accepted_. Data objects then grow image_ up to the accepted app_size, and executing
 * the last one verifies the SHA-256 and asks for activation. Fault flags set through the public
 * setters change these answers until they are used up or cleared.
 */
#include "sim/core/nrf52/dfu_target.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>

#include <openssl/sha.h>

namespace quillbox::sim::nrf52 {

namespace {

// Object types as sent in SELECT and CREATE requests.
constexpr std::uint8_t COMMAND = 1;
constexpr std::uint8_t DATA = 2;
// Values the init packet's fields are compared with in check_init.
constexpr std::uint32_t OP_CODE_INIT = 1;
constexpr std::uint32_t TYPE_APPLICATION = 0;
constexpr std::uint32_t HASH_SHA256 = 3;
constexpr std::uint32_t SIGNATURE_ECDSA_P256_SHA256 = 0;

// zlib's CRC-32, not the host library's: the two are meant to disagree when one is wrong.
std::uint32_t crc_of(ByteView data) {
    return static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// Needs at least four bytes. For example, 00 10 00 00 gives 0x1000 = 4096.
std::uint32_t le32(ByteView data) {
    return std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
           std::uint32_t(data[3]) << 24;
}

// Appends the value low byte first, so 4096 becomes 00 10 00 00.
void put_le32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A response is RESPONSE, the opcode it answers, the result code, then any payload.
DfuTarget::Reply respond(std::uint8_t code, std::uint8_t result_code, ByteView payload = {}) {
    Bytes message{op::RESPONSE, code, result_code};
    message.insert(message.end(), payload.begin(), payload.end());
    return {std::move(message)};
}

DfuTarget::Reply extended(std::uint8_t code, std::uint8_t error) {
    return {Bytes{op::RESPONSE, code, result::EXTENDED_ERROR, error}};
}

}  // namespace

DfuTarget::DfuTarget(DfuOptions options, Version running)
    : options_(std::move(options)), running_(std::move(running)) {}

void DfuTarget::set_running(const Version& version) {
    std::lock_guard lock(mutex_);
    running_ = version;
}

// An init packet that has been accepted but has no data received yet does not count as an update
// in progress.
bool DfuTarget::update_in_progress() const {
    std::lock_guard lock(mutex_);
    return !image_.empty() || executed_ > 0;
}

void DfuTarget::drop_link_after(std::uint32_t firmware_bytes) {
    std::lock_guard lock(mutex_);
    drop_after_ = firmware_bytes;
}

void DfuTarget::answer_wrong_crc_once() {
    std::lock_guard lock(mutex_);
    wrong_crc_ = true;
}

void DfuTarget::report_mtu(std::optional<std::uint16_t> mtu) {
    std::lock_guard lock(mutex_);
    reported_mtu_ = mtu;
}

void DfuTarget::report_object_size(std::optional<std::uint32_t> size) {
    std::lock_guard lock(mutex_);
    reported_object_size_ = size;
}

void DfuTarget::answer_endless_frame_once() {
    std::lock_guard lock(mutex_);
    endless_frame_ = true;
}

void DfuTarget::refuse_object_once() {
    std::lock_guard lock(mutex_);
    refuse_object_ = true;
}

void DfuTarget::answer_slowly(std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    byte_pause_ = pause;
}

std::chrono::milliseconds DfuTarget::byte_pause() const {
    std::lock_guard lock(mutex_);
    return byte_pause_;
}

void DfuTarget::fall_silent() {
    std::lock_guard lock(mutex_);
    silent_ = true;
}

void DfuTarget::clear_faults() {
    std::lock_guard lock(mutex_);
    drop_after_.reset();
    wrong_crc_ = false;
    reported_mtu_.reset();
    reported_object_size_.reset();
    endless_frame_ = false;
    refuse_object_ = false;
    byte_pause_ = std::chrono::milliseconds{0};
    silent_ = false;
}

nlohmann::json DfuTarget::describe() const {
    std::lock_guard lock(mutex_);
    // Counts each active fault as one. A byte pause counts only when positive, matching the zero
    // that clear_faults restores.
    int faults = (drop_after_ ? 1 : 0) + (wrong_crc_ ? 1 : 0) + (reported_mtu_ ? 1 : 0) +
                 (reported_object_size_ ? 1 : 0) + (endless_frame_ ? 1 : 0) +
                 (refuse_object_ ? 1 : 0) + (byte_pause_.count() > 0 ? 1 : 0) + (silent_ ? 1 : 0);
    return {{"command_bytes", command_.size()},
            {"accepted", accepted_.has_value()},
            {"firmware_bytes", image_.size()},
            {"executed_bytes", executed_},
            {"pending_faults", faults}};
}

DfuTarget::Reply DfuTarget::handle(ByteView request) {
    std::lock_guard lock(mutex_);
    // An empty request and a silenced target both get an empty Reply: no message and no action.
    if (request.empty() || silent_)
        return {};
    const auto code = request[0];
    // The fault waits past WRITE requests, which are answered only as receipts, so the next
    // request that expects an answer gets the endless frame instead.
    if (endless_frame_ && code != op::WRITE) {
        endless_frame_ = false;
        return {std::nullopt, Reply::After::EndlessFrame};
    }
    switch (code) {
        case op::PING:
            if (request.size() != 2)
                return respond(code, result::INVALID_PARAMETER);
            return respond(code, result::SUCCESS, request.subspan(1));
        case op::SET_PRN:
            if (request.size() != 3)
                return respond(code, result::INVALID_PARAMETER);
            // The receipt interval is 16-bit little-endian. For example, 0A 00 asks for a receipt
            // every 10 writes, and 0 turns receipts off (see write).
            prn_ = static_cast<std::uint16_t>(request[1] | request[2] << 8);
            writes_since_receipt_ = 0;
            return respond(code, result::SUCCESS);
        case op::MTU: {
            // The reported MTU goes out as two little-endian bytes, so 131 becomes 83 00. A fault
            // value replaces the configured one only in this answer.
            auto mtu = reported_mtu_.value_or(options_.mtu);
            return respond(
                code, result::SUCCESS,
                Bytes{static_cast<std::uint8_t>(mtu), static_cast<std::uint8_t>(mtu >> 8)});
        }
        case op::SELECT:
            // The receipt count restarts even when the SELECT request is malformed.
            writes_since_receipt_ = 0;
            if (request.size() != 2)
                return respond(code, result::INVALID_PARAMETER);
            return select(request[1]);
        case op::CREATE:
            // Receipts count the writes of one object.
            writes_since_receipt_ = 0;
            // The request must be the opcode, the type, and a 32-bit little-endian size.
            if (request.size() != 6)
                return respond(code, result::INVALID_PARAMETER);
            return create(request[1], le32(request.subspan(2)));
        case op::WRITE:
            return write(request.subspan(1));
        case op::CRC:
            // The checksum covers the whole buffer of the current type: the command so far, or the
            // entire image so far, not just the current data object.
            return respond(code, result::SUCCESS,
                           checksum_payload(offset_of_current(), crc_of_current()));
        case op::EXECUTE:
            return execute();
        default:
            return respond(code, result::NOT_SUPPORTED);
    }
}

// Used by CRC, SELECT and receipts alike, so whichever of them comes first takes the single wrong
// CRC (lowest bit flipped). The payload is 8 bytes: offset, then CRC.
Bytes DfuTarget::checksum_payload(std::uint32_t offset, std::uint32_t crc) {
    if (std::exchange(wrong_crc_, false))
        crc ^= 0x00000001;
    Bytes payload;
    put_le32(payload, offset);
    put_le32(payload, crc);
    return payload;
}

std::uint32_t DfuTarget::offset_of_current() const {
    // After an install, current_type_ is 0, which falls to the image branch.
    return static_cast<std::uint32_t>(current_type_ == COMMAND ? command_.size() : image_.size());
}

std::uint32_t DfuTarget::crc_of_current() const {
    return crc_of(current_type_ == COMMAND ? command_ : image_);
}

DfuTarget::Reply DfuTarget::select(std::uint8_t type) {
    if (type != COMMAND && type != DATA)
        return respond(op::SELECT, result::INVALID_PARAMETER);
    current_type_ = type;
    // The 12-byte SELECT payload is the maximum object size (or the faulted one), then the offset
    // and CRC.
    auto max = type == COMMAND ? options_.command_object_size : options_.data_object_size;
    Bytes payload;
    put_le32(payload, reported_object_size_.value_or(max));
    auto checksum = checksum_payload(offset_of_current(), crc_of_current());
    payload.insert(payload.end(), checksum.begin(), checksum.end());
    return respond(op::SELECT, result::SUCCESS, payload);
}

DfuTarget::Reply DfuTarget::create(std::uint8_t type, std::uint32_t size) {
    if (type == COMMAND) {
        if (size == 0)
            return respond(op::CREATE, result::INVALID_PARAMETER);
        if (size > options_.command_object_size)
            return respond(op::CREATE, result::INSUFFICIENT_RESOURCES);
        current_type_ = COMMAND;
        // A new command object drops the old bytes but leaves accepted_ alone until it is
        // executed.
        command_.clear();
        command_size_ = size;
        return respond(op::CREATE, result::SUCCESS);
    }
    if (type != DATA)
        return respond(op::CREATE, result::INVALID_PARAMETER);
    // Data objects are refused until an init packet has been accepted.
    if (!accepted_)
        return respond(op::CREATE, result::OPERATION_NOT_PERMITTED);
    if (size == 0)
        return respond(op::CREATE, result::INVALID_PARAMETER);
    // A new object starts where the last whole object ends; a partial one is dropped.
    auto start =
        static_cast<std::uint32_t>(image_.size() - image_.size() % options_.data_object_size);
    if (size > options_.data_object_size || std::uint64_t(start) + size > accepted_->app_size)
        return respond(op::CREATE, result::INSUFFICIENT_RESOURCES);
    current_type_ = DATA;
    image_.resize(start);
    object_start_ = start;
    object_size_ = size;
    // executed_ is pulled back so it never counts the bytes just dropped.
    executed_ = std::min(executed_, start);
    return respond(op::CREATE, result::SUCCESS);
}

DfuTarget::Reply DfuTarget::write(ByteView data) {
    Reply reply;
    if (current_type_ == COMMAND) {
        // Bytes past the declared object size are silently dropped. Data written with no data
        // object created is ignored but still counts toward the receipt.
        auto take = std::min<std::size_t>(data.size(), command_size_ - command_.size());
        command_.insert(command_.end(), data.begin(), data.begin() + take);
    } else if (current_type_ == DATA && object_size_ != 0) {
        auto take =
            std::min<std::size_t>(data.size(), object_start_ + object_size_ - image_.size());
        // The fault fires only on the write that reaches the threshold and keeps exactly the bytes
        // up to it. For example, with the threshold at 1000, an image of 960 and a 64-byte write,
        // it keeps 40 bytes. That write gets no message and no receipt.
        if (drop_after_ && image_.size() < *drop_after_ && image_.size() + take >= *drop_after_) {
            take = *drop_after_ - image_.size();
            image_.insert(image_.end(), data.begin(), data.begin() + take);
            drop_after_.reset();
            reply.after = Reply::After::DropLink;
            return reply;
        }
        image_.insert(image_.end(), data.begin(), data.begin() + take);
    }
    // The receipt is sent as a CRC response.
    if (prn_ != 0 && ++writes_since_receipt_ >= prn_) {
        writes_since_receipt_ = 0;
        reply = respond(op::CRC, result::SUCCESS,
                        checksum_payload(offset_of_current(), crc_of_current()));
    }
    return reply;
}

DfuTarget::Reply DfuTarget::execute() {
    if (current_type_ == COMMAND)
        return execute_command();
    if (current_type_ == DATA)
        return execute_data();
    // Without a selected or created object type there is nothing to execute.
    return respond(op::EXECUTE, result::OPERATION_NOT_PERMITTED);
}

DfuTarget::Reply DfuTarget::execute_command() {
    // The command object must be complete.
    if (command_size_ == 0 || command_.size() != command_size_)
        return respond(op::EXECUTE, result::OPERATION_NOT_PERMITTED);
    auto init = read_init_packet(command_);
    if (!init) {
        // An unparsable packet clears the acceptance but keeps any firmware received. A refused
        // one (below) also forgets the firmware.
        accepted_.reset();
        return respond(op::EXECUTE, result::INVALID_OBJECT);
    }
    auto refusal = check_init(*init);
    if (refusal) {
        accepted_.reset();
        forget_firmware();
        if (*refusal == result::INVALID_SIGNATURE)
            return respond(op::EXECUTE, result::INVALID_SIGNATURE);
        return extended(op::EXECUTE, *refusal);
    }
    // The same packet again keeps what was received of its firmware (resume); another starts
    // over.
    if (accepted_raw_ != command_)
        forget_firmware();
    accepted_ = std::move(init);
    accepted_raw_ = command_;
    return respond(op::EXECUTE, result::SUCCESS);
}

// The refusal of an init packet: an extended error code, or INVALID_SIGNATURE itself.
std::optional<std::uint8_t> DfuTarget::check_init(const ReceivedInitPacket& init) const {
    // Checks run in order: op code; signature (only when keys are configured); type, size and hash
    // length; hash type; downgrade against running_.core(); capacity. The first failure is
    // returned.
    if (init.op_code != OP_CODE_INIT)
        return ext_error::INIT_COMMAND_INVALID;
    if (!options_.public_keys.empty()) {
        if (!init.is_signed)
            return ext_error::SIGNATURE_MISSING;
        if (init.signature_type != SIGNATURE_ECDSA_P256_SHA256)
            return ext_error::WRONG_SIGNATURE_TYPE;
        bool verified = std::any_of(
            options_.public_keys.begin(), options_.public_keys.end(), [&](const Bytes& key) {
                return signature_verifies(key, init.signature, init.init_command);
            });
        if (!verified)
            return result::INVALID_SIGNATURE;
    }
    if (init.type != TYPE_APPLICATION || init.app_size == 0 || init.hash.size() != 32)
        return ext_error::INIT_COMMAND_INVALID;
    if (init.hash_type != HASH_SHA256)
        return ext_error::WRONG_HASH_TYPE;
    if (options_.refuse_downgrade && Version::from_int(init.fw_version) < running_.core())
        return ext_error::FW_VERSION_FAILURE;
    if (init.app_size > options_.capacity)
        return ext_error::INSUFFICIENT_SPACE;
    return std::nullopt;
}

DfuTarget::Reply DfuTarget::execute_data() {
    if (!accepted_ || object_size_ == 0 || image_.size() != object_start_ + object_size_)
        return respond(op::EXECUTE, result::OPERATION_NOT_PERMITTED);
    // The one-shot refusal leaves executed_ unchanged, so the same complete object can be executed
    // again.
    if (std::exchange(refuse_object_, false))
        return respond(op::EXECUTE, result::OPERATION_FAILED);
    executed_ = static_cast<std::uint32_t>(image_.size());
    // Every object before the last succeeds without a hash check. CREATE's app_size bound makes
    // the image exactly app_size at the last one.
    if (executed_ < accepted_->app_size)
        return respond(op::EXECUTE, result::SUCCESS);

    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest;
    SHA256(image_.data(), image_.size(), digest.data());
    // The init packet's hash is compared with the image's SHA-256 in reversed byte order.
    std::reverse(digest.begin(), digest.end());
    if (!std::equal(digest.begin(), digest.end(), accepted_->hash.begin(), accepted_->hash.end())) {
        // A mismatch forgets the image but keeps the accepted init packet, so the data can be sent
        // again without a new command object.
        forget_firmware();
        return extended(op::EXECUTE, ext_error::VERIFICATION_FAILED);
    }
    // The version is taken before accepted_ is reset. Then all transfer state is cleared; running_
    // is not changed here.
    auto installed = Version::from_int(accepted_->fw_version);
    current_type_ = 0;
    command_.clear();
    command_size_ = 0;
    accepted_.reset();
    accepted_raw_.clear();
    forget_firmware();
    auto reply = respond(op::EXECUTE, result::SUCCESS);
    reply.after = Reply::After::Activate;
    reply.installed = installed;
    return reply;
}

// Clears only the image bookkeeping. The command buffer and the accepted init packet stay.
void DfuTarget::forget_firmware() {
    image_.clear();
    object_start_ = 0;
    object_size_ = 0;
    executed_ = 0;
}

}  // namespace quillbox::sim::nrf52
