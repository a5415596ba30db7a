/*
 * Speaks to the key's secrets application through a transport function that takes a request and
 * returns its answer. Each high-level call (listing, registering, reading and deleting
 * credentials, computing codes, PIN handling) builds its pieces and hands them to send_receive.
 * send_receive composes one APDU, follows 61xx statuses with SendRemaining requests, joins the
 * chunks and throws on any final status other than 9000. exchange splits each raw answer into
 * status word and data and keeps secret sizes out of the log. The SELECT answer is kept in cache_
 * from the first get_feature_status_cached call and drives the feature checks.
 */
#include "quillbox/qb3/secrets_app.hpp"

#include <map>

#include <fmt/format.h>

#include "quillbox/cantrel/device.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::qb3 {

namespace {

// 9000 is full success. A first byte of 0x61 means more data is waiting for a SendRemaining
// request.
constexpr std::uint16_t SW_SUCCESS = 0x9000;
constexpr std::uint8_t SW1_SUCCESS = 0x90;
constexpr std::uint8_t SW1_MORE_DATA = 0x61;
constexpr std::size_t SW_SIZE = 2;

// Answer of Calculate: tag 76, length 5, digits byte, 4-byte truncated value; or 77 00 without
// a value.
constexpr std::uint8_t TAG_TRUNCATED_RESPONSE = 0x76;
constexpr std::uint8_t TAG_NO_RESPONSE = 0x77;
constexpr std::uint8_t TRUNCATED_RESPONSE_SIZE = 5;
constexpr std::uint8_t MAX_CODE_DIGITS = 10;
constexpr std::uint32_t TRUNCATED_VALUE_MASK = 0x7FFFFFFF;

// The initial counter travels as 4 bytes through append_be32, so anything above this is refused
// before sending.
constexpr std::uint64_t MAX_INITIAL_COUNTER = 0xFFFFFFFF;
constexpr std::uint8_t PROPERTIES_TAG = static_cast<std::uint8_t>(Tag::Properties);
// The property bits are OR'd together: touch alone gives 0x02, and touch with PIN encryption gives
// 0x06.
constexpr std::uint8_t PROPERTY_TOUCH_REQUIRED = 0x02;
constexpr std::uint8_t PROPERTY_PIN_ENCRYPTION = 0x04;
constexpr std::uint8_t PROPERTIES_LENGTH = 0x01;

// Takes the high byte: 0x6110 gives 0x61.
std::uint8_t sw1(std::uint16_t sw) {
    return static_cast<std::uint8_t>(sw >> 8);
}

// Four zero-padded lower-case hex digits: 0x61 gives "0061" and 0x9000 gives "9000".
std::string sw_text(std::uint16_t sw) {
    return fmt::format("{:04x}", sw);
}

// Requests whose size would tell how long a PIN, password or secret is.
bool request_carries_secret(AnyInstruction instruction) {
    // CCID instructions such as Select never count as carrying a secret.
    if (!std::holds_alternative<Instruction>(instruction))
        return false;
    switch (std::get<Instruction>(instruction)) {
        case Instruction::Put:
        case Instruction::SetCode:
        case Instruction::VerifyPIN:
        case Instruction::ChangePIN:
        case Instruction::SetPIN:
        case Instruction::UpdateCredential:
            return true;
        default:
            return false;
    }
}

// Answers whose size would tell how long a stored password is.
bool answer_carries_secret(AnyInstruction instruction) {
    return instruction == AnyInstruction(Instruction::GetCredential);
}

// Must be called inside a catch handler. It rethrows the active exception to read its text; with
// no active exception, `throw;` calls std::terminate.
std::string failure_text() {
    try {
        throw;
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown failure";
    }
}

// The high word comes first: 5 becomes 00 00 00 00 00 00 00 05.
Bytes be64(std::uint64_t value) {
    Bytes out;
    append_be32(out, static_cast<std::uint32_t>(value >> 32));
    append_be32(out, static_cast<std::uint32_t>(value));
    return out;
}

// `total` is the summed chunk size, so the buffer is allocated once.
SecureBytes join(const std::vector<SecureBytes>& chunks, std::size_t total) {
    Bytes out;
    out.reserve(total);
    for (const auto& chunk : chunks)
        out.insert(out.end(), chunk.bytes().begin(), chunk.bytes().end());
    return SecureBytes(std::move(out));
}

// The modulus is 10^digits. calculate limits digits to 10, so it is at most 1e10 and fits in
// uint64.
SecureBytes decimal_code(std::uint32_t value, std::uint8_t digits) {
    std::uint64_t modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    // Room for ten digits plus a terminator. A masked value below 2^31 never has more than ten
    // digits.
    char text[MAX_CODE_DIGITS + 1] = {};
    // Zero-padded to the digit width: 42 with 6 digits gives "000042", and 1234567 with 6 gives
    // "234567".
    auto result = fmt::format_to_n(text, MAX_CODE_DIGITS, "{:0{}}", value % modulus,
                                   static_cast<int>(digits));
    SecureBytes code(std::string_view(text, result.size));
    secure_wipe(text, sizeof text);
    return code;
}

}  // namespace

SecretsApp::SecretsApp(Transport transport, LogFunction log)
    : transport_(std::move(transport)), log_(std::move(log)) {
    // Without a log function, lines go to an "otpapp" logger at info level.
    if (!log_)
        log_ = [logger = logging::Logger("otpapp")](const std::string& line) {
            logger.info("{}", line);
        };
}

// The lambda captures the device by reference, so the device must outlive this SecretsApp.
SecretsApp::SecretsApp(cantrel::CantrelDevice& device, LogFunction log)
    : SecretsApp(
          [&device](const Bytes& request) {
              return device.call_app(cantrel::App::SECRETS, std::nullopt, request);
          },
          std::move(log)) {}

// --- Exchange --------------------------------------------------------------------------------

std::pair<std::uint16_t, SecureBytes> SecretsApp::exchange(const SecureBytes& apdu,
                                                           AnyInstruction instruction) {
    SecureBytes answer;
    try {
        // A failing transport is logged with its text and rethrown unchanged.
        answer = SecureBytes(transport_(apdu.bytes()));
    } catch (...) {
        log("Got exception: " + failure_text());
        throw;
    }
    // An answer of 0 or 1 byte cannot hold a status word and is a format error.
    if (answer.size() < SW_SIZE)
        throw SecretsAppFormatError("The secrets app answer is shorter than a status word");
    // The status word is read from the start of the answer, and the data is every byte after the
    // first two.
    std::uint16_t sw = read_be16(answer.view());
    SecureBytes data(Bytes(answer.bytes().begin() + SW_SIZE, answer.bytes().end()));
    // For GetCredential the data size is left out, since it would reveal the password length.
    if (answer_carries_secret(instruction))
        log(fmt::format("Received [{}]", sw_text(sw)));
    else
        log(fmt::format("Received [{}] (data: {} bytes)", sw_text(sw), data.size()));
    return {sw, std::move(data)};
}

SecureBytes SecretsApp::send_receive(AnyInstruction instruction, const std::vector<Piece>& pieces) {
    // Pieces are encoded before composing, so `data` is the APDU body.
    SecureBytes data = encode_pieces(pieces);
    auto [ins, p1, p2] = encode_command(instruction);
    SecureBytes apdu = iso7816_compose(ins, p1, p2, data.view());
    std::string name = instruction_name(instruction);
    // The corpus writer gets the complete APDU before it is sent, secret-bearing requests
    // included.
    if (corpus_writer_)
        corpus_writer_(name, apdu.view());
    // For requests that carry a PIN or secret, the APDU size is left out of the log.
    if (request_carries_secret(instruction))
        log(fmt::format("Sending {}", name));
    else
        log(fmt::format("Sending {} (data: {} bytes)", name, apdu.size()));

    auto [sw, first] = exchange(apdu, instruction);
    std::size_t total = first.size();
    std::vector<SecureBytes> chunks;
    chunks.push_back(std::move(first));

    // The SendRemaining request has no body and is composed once for all rounds.
    auto [rem_ins, rem_p1, rem_p2] = encode_command(Instruction::SendRemaining);
    const SecureBytes send_remaining = iso7816_compose(rem_ins, rem_p1, rem_p2);
    std::size_t rounds = 0;
    while (sw1(sw) == SW1_MORE_DATA) {
        // Checked before each request, so at most MAX_CONTINUATION_ROUNDS continuation requests
        // are sent before giving up.
        if (rounds == MAX_CONTINUATION_ROUNDS)
            throw SecretsAppFormatError(fmt::format(
                "The secrets app still announced more data after {} continuation requests",
                MAX_CONTINUATION_ROUNDS));
        // exchange has already logged the first 61xx status, so only the statuses behind later
        // rounds are logged here.
        if (rounds > 0)
            log(fmt::format("Got RemainingData status: [{}]", sw_text(sw)));
        ++rounds;
        auto [next_sw, next] = exchange(send_remaining, instruction);
        sw = next_sw;
        // Any other status drops that chunk. The loop then ends because sw1 is no longer 0x61, and
        // the test below throws.
        if (sw1(sw) != SW1_SUCCESS && sw1(sw) != SW1_MORE_DATA)
            continue;
        total += next.size();
        // The cap covers the first chunk too and is checked after each continuation.
        if (total > MAX_RESPONSE_SIZE)
            throw SecretsAppFormatError(
                fmt::format("The secrets app answer is longer than {} bytes", MAX_RESPONSE_SIZE));
        chunks.push_back(std::move(next));
    }

    // A status such as 9001 leaves the loop as success-class but still throws here.
    if (sw != SW_SUCCESS)
        throw SecretsAppException::from_status_word(sw);
    if (rounds > 0) {
        if (answer_carries_secret(instruction))
            log(fmt::format("Received final data: [{}]", sw_text(sw)));
        else
            log(fmt::format("Received final data: [{}] (data: {} bytes)", sw_text(sw), total));
    }

    SecureBytes collected = join(chunks, total);
    // A trial decode for the log only. Its result is discarded, a format error is only logged, and
    // an empty answer skips it.
    if (!collected.empty()) {
        try {
            tlv_decode(collected.view());
            log("TLV-decoding of data successful");
        } catch (const SecretsAppFormatError&) {
            log("TLV-decoding of data failed");
        }
    }
    return collected;
}

// --- SELECT and version rules ----------------------------------------------------------------

SelectResponse SecretsApp::select() {
    RawBytes aid{Bytes(std::begin(SECRETS_APP_AID), std::end(SECRETS_APP_AID))};
    // select always sends SELECT and does not touch cache_, so direct callers get a fresh answer.
    SecureBytes data = send_receive(CCIDInstruction::Select, {aid});
    return SelectResponse::parse(data.view());
}

const SelectResponse& SecretsApp::get_feature_status_cached() {
    // The first call sends SELECT and every later call reuses its answer; nothing here clears
    // cache_.
    if (!cache_)
        cache_ = select();
    return *cache_;
}

// This and the feature checks below all read the cached SELECT answer, so only the first check
// costs an exchange.
bool SecretsApp::semver_equal_or_newer(std::string_view required) {
    return get_feature_status_cached().semver_equal_or_newer(required);
}
bool SecretsApp::feature_pws_support() {
    return get_feature_status_cached().feature_pws_support();
}
bool SecretsApp::feature_extended_list() {
    return get_feature_status_cached().feature_extended_list();
}
bool SecretsApp::protocol_v3_separate_pin_and_no_pin_space() {
    return get_feature_status_cached().protocol_v3_separate_pin_and_no_pin_space();
}
bool SecretsApp::protocol_v2_confirm_all_requests_with_pin() {
    return get_feature_status_cached().protocol_v2_confirm_all_requests_with_pin();
}
bool SecretsApp::feature_old_application_version() {
    return get_feature_status_cached().feature_old_application_version();
}
bool SecretsApp::feature_active_PIN_authentication() {
    return get_feature_status_cached().feature_active_PIN_authentication();
}
bool SecretsApp::feature_challenge_response_support() {
    return get_feature_status_cached().feature_challenge_response_support();
}

// --- Credentials -----------------------------------------------------------------------------

void SecretsApp::reset() {
    log("Executing reset");
    send_receive(Instruction::Reset);
}

// In each TLV value the first byte is the attribute and the rest is the label: [k, 'm', 'a', 'i',
// 'l'] gives (k, "mail").
std::vector<std::pair<std::uint8_t, Bytes>> SecretsApp::list_extended() {
    SecureBytes data = send_receive(Instruction::List);
    std::vector<std::pair<std::uint8_t, Bytes>> items;
    for (const auto& entry : tlv_decode(data.view())) {
        ByteView raw = entry.value.view();
        if (raw.empty())
            throw SecretsAppFormatError("A list entry of the secrets app is empty");
        items.emplace_back(raw[0], Bytes(raw.begin() + 1, raw.end()));
    }
    return items;
}

// Keeps the labels in list order and drops the attribute byte.
std::vector<Bytes> SecretsApp::list() {
    std::vector<Bytes> labels;
    for (auto& [attribute, label] : list_extended())
        labels.push_back(std::move(label));
    return labels;
}

std::vector<ListItem> SecretsApp::list_with_properties(std::uint8_t version) {
    // The version byte goes as a raw piece, with no tag or length.
    SecureBytes data = send_receive(Instruction::List, {RawBytes{{version}}});
    std::vector<ListItem> items;
    for (const auto& entry : tlv_decode(data.view())) {
        ByteView raw = entry.value.view();
        if (raw.empty())
            throw SecretsAppFormatError("A list entry of the secrets app is empty");
        // Asked only now, so that an empty list costs no SELECT.
        bool extended = feature_extended_list();
        // An extended entry needs at least the kind byte and the properties byte, so its label may
        // be empty.
        if (extended && raw.size() < 2)
            throw SecretsAppFormatError("A list entry of the secrets app has no properties byte");
        ListItem item;
        item.kind = from_attribute_byte_type(raw[0]);
        if (extended) {
            // For [k, 'a', 'b', p], the label is "ab" and p is the properties byte.
            auto label = raw.subspan(1, raw.size() - 2);
            item.label.assign(label.begin(), label.end());
            item.properties = ListItemProperties::from_byte(raw.back());
        } else {
            item.label.assign(raw.begin() + 1, raw.end());
        }
        items.push_back(std::move(item));
    }
    return items;
}

PasswordSafeEntry SecretsApp::get_credential(ByteView cred_id) {
    // The answer is a sequence of TLV fields. Fields the app leaves out stay empty in the result.
    SecureBytes data = send_receive(Instruction::GetCredential, {Tlv(Tag::CredentialId, cred_id)});
    std::map<std::uint8_t, SecureBytes> fields;
    log("Per field dissection:");
    for (auto& entry : tlv_decode(data.view())) {
        // The password field is logged by tag only, without its size.
        if (entry.tag == static_cast<std::uint8_t>(Tag::PwsPassword))
            log(fmt::format("{:#x}", entry.tag));
        else
            log(fmt::format("{:#x} {:#x}", entry.tag, entry.value.size()));
        // If a tag appears twice, the later value replaces the earlier one.
        fields[entry.tag] = std::move(entry.value);
    }
    // The pointer points into `fields` and is used only within this call.
    auto field = [&](Tag tag) -> const SecureBytes* {
        auto it = fields.find(static_cast<std::uint8_t>(tag));
        return it == fields.end() ? nullptr : &it->second;
    };

    PasswordSafeEntry result;
    if (const auto* login = field(Tag::PwsLogin))
        result.login = login->bytes();
    if (const auto* password = field(Tag::PwsPassword))
        result.password = *password;
    if (const auto* metadata = field(Tag::PwsMetadata))
        result.metadata = metadata->bytes();
    if (const auto* name = field(Tag::CredentialId))
        result.name = name->bytes();
    // The properties come back as hex text: byte 0x02 becomes "02".
    if (const auto* properties = field(Tag::Properties))
        result.properties = to_bytes(to_hex(properties->view()));
    return result;
}

void SecretsApp::update_credential(ByteView cred_id, const CredentialUpdate& update) {
    std::vector<Piece> pieces{Tlv(Tag::CredentialId, cred_id)};
    // An empty new name is ignored, just as a missing one is.
    if (update.new_name && !update.new_name->empty())
        pieces.emplace_back(Tlv(Tag::CredentialId, *update.new_name));
    // Only the touch bit can change here; PIN protection is fixed when registering.
    if (update.touch_button)
        pieces.emplace_back(encode_properties_to_send(*update.touch_button, false, true));
    // Only login, password and metadata are carried. tlv_encode adds them after the id, the new
    // name and the touch property.
    PasswordSafeEntry fields{update.login, update.password, update.metadata, {}, {}};
    for (auto& piece : fields.tlv_encode())
        pieces.push_back(std::move(piece));
    send_receive(Instruction::UpdateCredential, pieces);
}

void SecretsApp::rename_credential(ByteView cred_id, ByteView new_name) {
    // Only new_name is set. An empty new_name makes update_credential send the credential id
    // alone.
    CredentialUpdate update;
    update.new_name = Bytes(new_name.begin(), new_name.end());
    update_credential(cred_id, update);
}

void SecretsApp::delete_credential(ByteView cred_id) {
    log(fmt::format("Sending delete request for {}", escape_bytes(cred_id)));
    send_receive(Instruction::Delete, {Tlv(Tag::CredentialId, cred_id)});
}

void SecretsApp::register_credential(ByteView credid, const CredentialRegistration& r) {
    // Both checks run before anything is logged or sent.
    if (r.initial_counter_value > MAX_INITIAL_COUNTER)
        throw SecretsAppUsageError("Initial counter value must be smaller than 4 bytes");
    if (r.algorithm == Algorithm::Sha512)
        throw SecretsAppNotSupportedError("This hash algorithm is not supported by the firmware");
    // The log names the settings but never the secret.
    log(fmt::format(
        "Setting new credential {}: kind {}, algorithm {}, initial counter {}, touch button "
        "required {}, PIN-based encryption {}",
        escape_bytes(credid), to_string(r.kind), to_string(r.algorithm), r.initial_counter_value,
        r.touch_button_required, r.pin_based_encryption));

    Bytes key;
    key.reserve(2 + r.secret.size());
    // The first byte ORs the kind with the algorithm, the second holds the digit count, and the
    // raw secret follows.
    key.push_back(static_cast<std::uint8_t>(r.kind) | static_cast<std::uint8_t>(r.algorithm));
    key.push_back(r.digits);
    key.insert(key.end(), r.secret.bytes().begin(), r.secret.bytes().end());

    // The properties piece is built without the tlv flag, unlike in update_credential, which
    // passes true.
    std::vector<Piece> pieces{
        Tlv(Tag::CredentialId, credid),
        Tlv(Tag::Key, SecureBytes(std::move(key))),
        encode_properties_to_send(r.touch_button_required, r.pin_based_encryption),
    };
    // Only HOTP kinds carry a counter, as 4 big-endian bytes: 5 becomes 00 00 00 05. The check
    // above keeps the cast from losing bits.
    if (r.kind == Kind::Hotp || r.kind == Kind::HotpReverse) {
        Bytes counter;
        append_be32(counter, static_cast<std::uint32_t>(r.initial_counter_value));
        pieces.emplace_back(Tlv(Tag::InitialCounter, counter));
    }
    PasswordSafeEntry fields{r.login, r.password, r.metadata, {}, {}};
    for (auto& piece : fields.tlv_encode())
        pieces.push_back(std::move(piece));
    send_receive(Instruction::Put, pieces);
}

void SecretsApp::register_yk_hmac(int slot, const SecureBytes& secret) {
    // Only slots 1 and 2 exist.
    if (slot != 1 && slot != 2)
        throw SecretsAppUsageError(fmt::format("There is no HMAC slot {}: use 1 or 2", slot));
    // Every field other than the secret and the kind keeps its default.
    CredentialRegistration registration;
    registration.secret = secret;
    registration.kind = Kind::Hmac;
    // Slot 2 is stored under the label "HmacSlot2".
    register_credential(to_bytes(fmt::format("HmacSlot{}", slot)), registration);
}

RawBytes SecretsApp::encode_properties_to_send(bool touch_required, bool pin_based_encryption,
                                               bool tlv) {
    // With tlv the piece is tag, 01, bits; without it, tag then bits. Touch only with tlv gives
    // tag, 01, 02.
    RawBytes piece{{PROPERTIES_TAG}};
    if (tlv)
        piece.bytes.push_back(PROPERTIES_LENGTH);
    piece.bytes.push_back(
        static_cast<std::uint8_t>((touch_required ? PROPERTY_TOUCH_REQUIRED : 0) |
                                  (pin_based_encryption ? PROPERTY_PIN_ENCRYPTION : 0)));
    return piece;
}

// --- Codes -----------------------------------------------------------------------------------

SecureBytes SecretsApp::calculate(ByteView cred_id, std::optional<std::uint64_t> challenge) {
    // Without a challenge, 0 is sent, always as 8 big-endian bytes.
    std::uint64_t value = challenge.value_or(0);
    log(fmt::format("Sending calculate request for {} and challenge {}", escape_bytes(cred_id),
                    value));
    SecureBytes data = send_receive(Instruction::Calculate, {Tlv(Tag::CredentialId, cred_id),
                                                             Tlv(Tag::Challenge, be64(value))});
    ByteView answer = data.view();
    // 77 00 means the app computed no value for this credential.
    if (answer.size() >= 2 && answer[0] == TAG_NO_RESPONSE && answer[1] == 0)
        throw SecretsAppFormatError("The secrets app computed no code for this credential");
    // Needs tag 76, length 5, and all 7 bytes present.
    if (answer.size() < 2 + TRUNCATED_RESPONSE_SIZE || answer[0] != TAG_TRUNCATED_RESPONSE ||
        answer[1] != TRUNCATED_RESPONSE_SIZE)
        throw SecretsAppFormatError("The secrets app answered the code request in an unknown form");
    std::uint8_t digits = answer[2];
    // Digits must be 1 to 10, which keeps decimal_code's buffer and modulus in range.
    if (digits < 1 || digits > MAX_CODE_DIGITS)
        throw SecretsAppFormatError(
            fmt::format("The secrets app asked for a code of {} digits", digits));
    // The top bit is masked off. For 76 05 06 0A BC DE F0, the value is 0x0ABCDEF0 = 180150000,
    // and modulo 10^6 that gives "150000".
    SecureBytes code = decimal_code(read_be32(answer.subspan(3)) & TRUNCATED_VALUE_MASK, digits);
    log(fmt::format("Computed a code for challenge {} with {} digits", value, digits));
    return code;
}

bool SecretsApp::verify_code(ByteView cred_id, std::uint32_t code) {
    Bytes response;
    // The code is sent as 4 big-endian bytes.
    append_be32(response, code);
    send_receive(Instruction::VerifyCode, {Tlv(Tag::CredentialId, cred_id),
                                           Tlv(Tag::Response, SecureBytes(std::move(response)))});
    // Reached only when the status was 9000; a rejected code throws from send_receive.
    return true;
}

// --- Passwords PIN ---------------------------------------------------------------------------

void SecretsApp::set_pin_raw(const SecureBytes& password) {
    // The PIN goes in a Password TLV. request_carries_secret keeps its size out of the log.
    send_receive(Instruction::SetPIN, {Tlv(Tag::Password, password)});
}

void SecretsApp::change_pin_raw(const SecureBytes& password, const SecureBytes& new_password) {
    send_receive(Instruction::ChangePIN,
                 {Tlv(Tag::Password, password), Tlv(Tag::NewPassword, new_password)});
}

void SecretsApp::verify_pin_raw(const SecureBytes& password) {
    send_receive(Instruction::VerifyPIN, {Tlv(Tag::Password, password)});
}

bool SecretsApp::is_pin_healthy() {
    // Sends a fresh SELECT rather than using the cache, so the counter is current. A missing
    // counter or zero gives false.
    auto counter = select().pin_attempt_counter;
    return counter.has_value() && *counter != 0;
}

}  // namespace quillbox::qb3
