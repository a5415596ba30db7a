/*
 * Dispatches the commands of the secrets app: handle parses the APDU, and answer finds the command
 * in a table and checks CLA, version, P1/P2 and the passphrase and PIN gates. It then runs the
 * command and passes the result through the response chain, which splits long answers. Any Refusal
 * thrown on the way becomes a bare status word and drops chained data that was still waiting. The
 * credential store, PIN, passphrase session, salt and chain make up the shared state; power_cycle
 * and factory_reset reset parts of it.
 */
#include "sim/core/secrets/secrets_key.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "sim/core/secrets/status_words.hpp"
#include "sim/core/secrets/tlv.hpp"

namespace quillbox::sim::secrets {

namespace {

namespace ins {
// find_command matches on the instruction byte alone; answer checks P1 and P2 afterwards.
constexpr std::uint8_t PUT = 0x01;
constexpr std::uint8_t DELETE = 0x02;
constexpr std::uint8_t SET_CODE = 0x03;
constexpr std::uint8_t RESET = 0x04;
constexpr std::uint8_t LIST = 0xA1;
constexpr std::uint8_t CALCULATE = 0xA2;
constexpr std::uint8_t VALIDATE = 0xA3;
constexpr std::uint8_t SELECT = 0xA4;  // CALCULATE ALL shares it, with other parameters
constexpr std::uint8_t SEND_REMAINING = 0xA5;
constexpr std::uint8_t VERIFY_CODE = 0xB1;
constexpr std::uint8_t VERIFY_PIN = 0xB2;
constexpr std::uint8_t CHANGE_PIN = 0xB3;
constexpr std::uint8_t SET_PIN = 0xB4;
constexpr std::uint8_t GET_CREDENTIAL = 0xB5;
constexpr std::uint8_t UPDATE_CREDENTIAL = 0xB7;
}  // namespace ins

// The only P1 accepted with 0xA4; find_command rejects 0xA4 with any other P1 before the table
// scan.
constexpr std::uint8_t SELECT_BY_NAME = 0x04;

// The application identifier the host selects.
constexpr std::uint8_t AID[] = {0xA0, 0x00, 0x00, 0x05, 0x27, 0x21, 0x01};

// What must hold before a command runs.
enum class Gate {
    None,         // always allowed
    Code,         // the passphrase, when set, has been validated since the last SELECT
    Credentials,  // Code, and before the separate PIN space, a set PIN has been verified
};

}  // namespace

// One row of the command table: the P1 and P2 it must carry, an optional second accepted P2, the
// gate checked before it runs, and the version from which it is offered.
struct SecretsKey::Command {
    const char* name;
    std::uint8_t ins;
    std::uint8_t p1;
    std::uint8_t p2;
    std::optional<std::uint8_t> other_p2;
    Gate gate;
    AppVersion since;
};

const SecretsKey::Command* SecretsKey::find_command(const CommandApdu& apdu) {
    // CALCULATE ALL (SELECT's instruction byte with other parameters) is not offered: it would
    // hand out codes of every credential at once, and the host computes them one by one.
    static const Command commands[] = {
        {"SELECT", ins::SELECT, SELECT_BY_NAME, 0x00, std::nullopt, Gate::None, {}},
        {"PUT", ins::PUT, 0x00, 0x00, std::nullopt, Gate::Credentials, {}},
        {"DELETE", ins::DELETE, 0x00, 0x00, std::nullopt, Gate::Credentials, {}},
        {"SET CODE", ins::SET_CODE, 0x00, 0x00, std::nullopt, Gate::Code, {}},
        {"RESET", ins::RESET, 0xDE, 0xAD, std::nullopt, Gate::None, {}},
        {"LIST", ins::LIST, 0x00, 0x00, std::nullopt, Gate::Credentials, {}},
        // P2 0x01 asks for the truncated code, 0x00 for the whole MAC.
        {"CALCULATE", ins::CALCULATE, 0x00, 0x01, 0x00, Gate::Credentials, {}},
        {"VALIDATE", ins::VALIDATE, 0x00, 0x00, std::nullopt, Gate::None, {}},
        {"SEND REMAINING", ins::SEND_REMAINING, 0x00, 0x00, std::nullopt, Gate::None, {}},
        {"VERIFY CODE", ins::VERIFY_CODE, 0x00, 0x00, std::nullopt, Gate::Credentials, {}},
        {"VERIFY PIN", ins::VERIFY_PIN, 0x00, 0x00, std::nullopt, Gate::Code, {}},
        {"CHANGE PIN", ins::CHANGE_PIN, 0x00, 0x00, std::nullopt, Gate::Code, {}},
        {"SET PIN", ins::SET_PIN, 0x00, 0x00, std::nullopt, Gate::Code, {}},
        {"GET CREDENTIAL", ins::GET_CREDENTIAL, 0x00, 0x00, std::nullopt, Gate::Credentials,
         PWS_VERSION},
        {"UPDATE CREDENTIAL", ins::UPDATE_CREDENTIAL, 0x00, 0x00, std::nullopt, Gate::Credentials,
         PWS_VERSION},
    };
    // This check is needed because the table has a single 0xA4 row. Without it, 0xA4 with another
    // P1 would reach answer and get INCORRECT_P1_P2 instead of INSTRUCTION_NOT_SUPPORTED.
    if (apdu.ins == ins::SELECT && apdu.p1 != SELECT_BY_NAME)
        return nullptr;
    // Each instruction byte appears once in the table, so the first match is the only one.
    for (const auto& command : commands) {
        if (command.ins == apdu.ins)
            return &command;
    }
    return nullptr;
}

SecretsKey::SecretsKey(SecretsOptions options)
    : version_(options.version),
      serial_(options.serial.empty() ? random_bytes(SecretsOptions::SERIAL_SIZE) : options.serial),
      salt_(options.salt.value_or(random_bytes(SecretsOptions::SALT_SIZE))),
      response_chunk_(options.response_chunk),
      store_(options.max_credentials),
      pin_(options.pin_attempts) {
    // The PIN is set before the counter override, because set refills the attempts to the maximum.
    if (options.pin) {
        pin_.set(options.pin->view());
        if (options.pin_counter)
            pin_.set_remaining(*options.pin_counter);
    }
    // Scenario credentials go straight into the store in list order, so they come first in LIST.
    for (auto& credential : options.credentials)
        store_.add(std::move(credential));
}

Bytes SecretsKey::handle(const Bytes& request, KeyContext& context) {
    // Stays "unknown command" when parsing fails or no row matches, because answer sets the name
    // only after lookup.
    const char* name = "unknown command";
    Bytes response;
    try {
        response = answer(parse_command_apdu(request), context, name);
    } catch (const Refusal& refusal) {
        // A refused command ends any pending chain, so a following SEND REMAINING gets
        // CONDITIONS_OF_USE_NOT_SATISFIED.
        chain_.drop();
        response = encode_response(refusal.status);
    }
    // Only the command and its status: data may hold PINs, secrets, passwords or codes.
    log_.debug("{}: {:02x}{:02x}", name, response[0], response[1]);
    return response;
}

// Power-off ends the chain, the PIN verification and the passphrase session; the credentials, the
// PIN and its attempt counter stay.
void SecretsKey::power_cycle() {
    chain_.drop();
    pin_.forget_verification();
    code_.end_session();
}

Bytes SecretsKey::answer(const CommandApdu& apdu, KeyContext& context, const char*& name) {
    // Any class other than 0x00 is refused before lookup, so the log shows "unknown command".
    if (apdu.cla != 0x00)
        throw Refusal{sw::CLASS_NOT_SUPPORTED};
    const Command* command = find_command(apdu);
    // A command newer than the configured version is answered as if it did not exist, for example
    // GET CREDENTIAL on a 4.10.0 key.
    if (command == nullptr || !version_at_least(command->since))
        throw Refusal{sw::INSTRUCTION_NOT_SUPPORTED};
    name = command->name;
    // Only CALCULATE has a second P2. Both 0x01 and 0x00 pass, and calculate later reads p2 to
    // choose the truncated or the full answer.
    const bool p2_ok =
        apdu.p2 == command->p2 || (command->other_p2 && apdu.p2 == *command->other_p2);
    if (apdu.p1 != command->p1 || !p2_ok)
        throw Refusal{sw::INCORRECT_P1_P2};

    // Without Le only response_chunk_ limits the data; with Le 32 and a chunk of 1024, each part
    // carries 32 bytes.
    const std::size_t limit =
        std::min(response_chunk_, apdu.le.value_or(std::numeric_limits<std::size_t>::max()));
    // SEND REMAINING is handled before the chain is dropped and before the gates, so it continues
    // an answer whatever the session state.
    if (command->ins == ins::SEND_REMAINING) {
        if (!apdu.data.empty())
            throw Refusal{sw::WRONG_LENGTH};
        if (!chain_.pending())
            throw Refusal{sw::CONDITIONS_OF_USE_NOT_SATISFIED};
        return chain_.next(limit);
    }
    // Every other command discards whatever an earlier answer still had waiting.
    chain_.drop();

    // Code and Credentials commands both need code_.open(); SELECT, RESET, VALIDATE and SEND
    // REMAINING skip this check.
    if (command->gate != Gate::None && !code_.open())
        throw Refusal{sw::SECURITY_STATUS_NOT_SATISFIED};
    // Before SEPARATE_PIN_SPACE_VERSION, a set but unverified PIN blocks every credential command,
    // not only PIN-protected entries; a PIN that is not set never blocks here.
    if (command->gate == Gate::Credentials && !version_at_least(SEPARATE_PIN_SPACE_VERSION) &&
        pin_.is_set() && !pin_.verified()) {
        throw Refusal{sw::SECURITY_STATUS_NOT_SATISFIED};
    }

    Bytes data;
    switch (command->ins) {
        case ins::SELECT:
            data = select(apdu);
            break;
        case ins::RESET:
            data = reset(context);
            break;
        case ins::PUT:
            data = put(apdu);
            break;
        case ins::DELETE:
            data = remove(apdu, context);
            break;
        case ins::LIST:
            data = list(apdu);
            break;
        case ins::CALCULATE:
            data = calculate(apdu, context);
            break;
        case ins::VERIFY_CODE:
            data = verify_code(apdu, context);
            break;
        case ins::GET_CREDENTIAL:
            data = get_credential(apdu, context);
            break;
        case ins::UPDATE_CREDENTIAL:
            data = update_credential(apdu, context);
            break;
        case ins::SET_PIN:
            data = set_pin(apdu);
            break;
        case ins::CHANGE_PIN:
            data = change_pin(apdu);
            break;
        case ins::VERIFY_PIN:
            data = verify_pin(apdu);
            break;
        case ins::SET_CODE:
            data = set_code(apdu);
            break;
        case ins::VALIDATE:
            data = validate(apdu);
            break;
        default:
            throw Refusal{sw::INSTRUCTION_NOT_SUPPORTED};
    }
    // Every successful result, empty ones too, goes through the chain, which adds the status word
    // and holds back data beyond the limit.
    return chain_.start(std::move(data), limit);
}

Bytes SecretsKey::select(const CommandApdu& apdu) {
    // The data must equal the seven-byte AID exactly; any shorter or longer name is refused with
    // NOT_FOUND.
    if (!std::equal(apdu.data.bytes().begin(), apdu.data.bytes().end(), std::begin(AID),
                    std::end(AID))) {
        throw Refusal{sw::NOT_FOUND};
    }
    Bytes out;
    append_tlv(out, tag::VERSION, version_);
    // The salt is sent under the NAME tag.
    append_tlv(out, tag::NAME, salt_);
    // The challenge and algorithm tags are added only when new_challenge returns a value;
    // otherwise neither tag appears.
    if (auto challenge = code_.new_challenge()) {
        append_tlv(out, tag::CHALLENGE, *challenge);
        append_tlv(out, tag::ALGORITHM, Bytes{static_cast<std::uint8_t>(code_.algorithm())});
    }
    // No PIN_COUNTER tag is sent unless a PIN is set.
    if (pin_.is_set())
        append_tlv(out, tag::PIN_COUNTER, Bytes{pin_.remaining()});
    append_tlv(out, tag::SERIAL_NUMBER, serial_);
    return out;
}

Bytes SecretsKey::reset(KeyContext& context) {
    // Wiping every credential needs the user at the key, not only a program on the host.
    require_touch(context);
    // Runs only after the touch, so a refused touch leaves everything in place.
    factory_reset();
    return {};
}

// Clears the credentials, the PIN and the passphrase and draws a new salt; the serial, version and
// limits stay.
bool SecretsKey::factory_reset() {
    store_.clear();
    pin_.clear();
    code_.clear();
    salt_ = random_bytes(SecretsOptions::SALT_SIZE);
    return true;
}

bool SecretsKey::reachable(const Credential& credential) const {
    // Unprotected credentials are always reachable; protected ones only while the PIN stays
    // verified in this power cycle.
    return !credential.pin_protected || pin_.verified();
}

Credential& SecretsKey::reachable_credential(ByteView name) {
    Credential* credential = store_.find(name);
    // An unknown name gives NOT_FOUND and a hidden PIN-protected one
    // SECURITY_STATUS_NOT_SATISFIED, checked in that order.
    if (credential == nullptr)
        throw Refusal{sw::NOT_FOUND};
    if (!reachable(*credential))
        throw Refusal{sw::SECURITY_STATUS_NOT_SATISFIED};
    return *credential;
}

void SecretsKey::require_touch(KeyContext& context) {
    // A touch that never comes or is refused becomes CONDITIONS_OF_USE_NOT_SATISFIED, and handle
    // then drops any chain.
    if (!context.wait_for_touch())
        throw Refusal{sw::CONDITIONS_OF_USE_NOT_SATISFIED};
}

}  // namespace quillbox::sim::secrets
