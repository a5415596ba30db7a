/*
 * Keeps the PIN as the first 16 bytes of its SHA-256, together with a retries counter and a count
 * of mismatches. attempt first applies refusal, then spends a retry before comparing and gives it
 * back only on a match. The policy check counts code points by counting the bytes that are not
 * UTF-8 continuation bytes.
 */
#include "sim/core/ctap2/pin_store.hpp"

#include <algorithm>

#include "sim/core/ctap2/crypto.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation_byte(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Keeps the first HASH_SIZE (16) bytes of the 32-byte digest.
SecureBytes pin_hash(ByteView pin) {
    const SecureBytes digest = crypto::sha256(pin);
    return SecureBytes(Bytes(digest.bytes().begin(), digest.bytes().begin() + PinStore::HASH_SIZE));
}

}  // namespace

// For example, "1234" has 4 bytes and 4 code points and passes, while two two-byte characters make
// 4 bytes but only 2 code points and fail. UTF-8 validity itself is not checked here.
bool PinStore::meets_policy(ByteView pin) {
    if (pin.empty() || pin.size() > MAX_BYTES || pin.back() == 0)
        return false;
    const auto code_points = std::count_if(pin.begin(), pin.end(),
                                           [](std::uint8_t b) { return !is_continuation_byte(b); });
    return static_cast<std::size_t>(code_points) >= MIN_CODE_POINTS;
}

// Retries above the maximum are clamped; for example, 20 becomes 8.
PinStore::PinStore(const std::optional<SecureBytes>& pin, std::uint8_t retries)
    : retries_(std::min(retries, MAX_RETRIES)) {
    if (pin)
        hash_ = pin_hash(pin->view());
}

// Checked in this order, so a PIN that is not set outranks having no retries, which outranks the
// per-power-up block.
std::optional<std::uint8_t> PinStore::refusal() const {
    if (!is_set())
        return status::PIN_NOT_SET;
    if (retries_ == 0)
        return status::PIN_BLOCKED;
    if (blocked_until_power_cycle())
        return status::PIN_AUTH_BLOCKED;
    return std::nullopt;
}

std::uint8_t PinStore::attempt(ByteView presented_hash) {
    if (const auto refused = refusal())
        return *refused;
    // The retry is spent before the comparison. For example, 8 becomes 7 and goes back to 8 on a
    // match, but stays at 7 after a mismatch.
    --retries_;
    if (crypto::same_secret(presented_hash, hash_->view())) {
        retries_ = MAX_RETRIES;
        mismatches_ = 0;
        return status::OK;
    }
    ++mismatches_;
    // With one retry left, a mismatch reaches 0 and reports PIN_BLOCKED even if it is also the
    // third mismatch.
    if (retries_ == 0)
        return status::PIN_BLOCKED;
    if (blocked_until_power_cycle())
        return status::PIN_AUTH_BLOCKED;
    return status::PIN_INVALID;
}

// Trailing zero bytes are stripped; for example, "1234" followed by 60 zeros gives a 4-byte PIN.
// Since the policy forbids a trailing zero byte, the stripping cannot cut into the PIN itself.
void PinStore::set_padded(const SecureBytes& padded_pin) {
    if (padded_pin.size() != PADDED_SIZE)
        throw CommandError(status::PIN_POLICY_VIOLATION);
    const ByteView padded = padded_pin.view();
    const auto end =
        std::find_if(padded.rbegin(), padded.rend(), [](std::uint8_t b) { return b != 0; }).base();
    const ByteView pin = padded.first(static_cast<std::size_t>(end - padded.begin()));
    if (!meets_policy(pin))
        throw CommandError(status::PIN_POLICY_VIOLATION);
    hash_ = pin_hash(pin);
    retries_ = MAX_RETRIES;
    mismatches_ = 0;
}

void PinStore::clear() {
    hash_.reset();
    retries_ = MAX_RETRIES;
    mismatches_ = 0;
}

}  // namespace quillbox::sim::ctap2
