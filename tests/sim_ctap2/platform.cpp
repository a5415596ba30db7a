/*
 * Drives a CTAP2 applet directly from tests: Client::send passes raw request bytes to the applet
 * and splits each answer into a status byte and at most one decoded CBOR body. Typed readers pull
 * values out of those bodies and throw std::runtime_error when the shape is wrong, so a test fails
 * with a message. The clientPin helpers build integer-keyed maps. The ones that encrypt first call
 * session(), which runs getKeyAgreement and keeps the protocol state used to encrypt and
 * authenticate the later parameters. TestKey builds an applet from JSON options and binds a Client
 * to it and to its key.
 */
#include "platform.hpp"

#include <stdexcept>

#include "cbor_writer.hpp"
#include "sim/core/ctap2/ctap2_applet.hpp"

namespace test_platform {

namespace {

namespace sub {
// Values sent under key 2 of a clientPin request.
constexpr std::int64_t GET_PIN_RETRIES = 1;
constexpr std::int64_t GET_KEY_AGREEMENT = 2;
constexpr std::int64_t SET_PIN = 3;
constexpr std::int64_t CHANGE_PIN = 4;
constexpr std::int64_t GET_PIN_TOKEN = 5;
constexpr std::int64_t GET_TOKEN_WITH_PERMISSIONS = 9;
}  // namespace sub

void expect_type(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("authenticator answer: expected ") + what);
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Compares the canonical encoding of each key with the pre-encoded key, so integer and text keys
// share one lookup. A missing key gives nullptr, and a null or non-map argument throws.
const cbor_item_t* map_value(const cbor_item_t* map, const Bytes& encoded_key) {
    expect_type(map != nullptr && cbor_isa_map(map), "a map");
    for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
        const cbor_pair& pair = cbor_map_handle(map)[i];
        if (cbor_writer::canonical(pair.key) == encoded_key)
            return pair.value;
    }
    return nullptr;
}

// An answer with no body has a null body, so indexing it throws through map_value.
const cbor_item_t* Answer::operator[](std::int64_t key) const {
    return map_value(body.get(), cbor_writer::integer(key));
}

const cbor_item_t* Answer::operator[](std::string_view key) const {
    return map_value(body.get(), cbor_writer::text(key));
}

// Rejects null, negative integers and other types alike; only a CBOR unsigned integer passes.
std::uint64_t as_unsigned(const cbor_item_t* item) {
    expect_type(item != nullptr && cbor_isa_uint(item), "an unsigned integer");
    return cbor_get_int(item);
}

Bytes as_bytes(const cbor_item_t* item) {
    expect_type(item != nullptr && cbor_isa_bytestring(item), "a byte string");
    return Bytes(cbor_bytestring_handle(item),
                 cbor_bytestring_handle(item) + cbor_bytestring_length(item));
}

std::vector<std::string> as_texts(const cbor_item_t* array) {
    expect_type(array != nullptr && cbor_isa_array(array), "an array");
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < cbor_array_size(array); ++i) {
        const cbor_item_t* item = cbor_array_handle(array)[i];
        expect_type(cbor_isa_string(item), "a text");
        texts.emplace_back(cbor_string_handle(item),
                           cbor_string_handle(item) + cbor_string_length(item));
    }
    return texts;
}

bool as_bool(const cbor_item_t* item) {
    expect_type(item != nullptr && cbor_is_bool(item), "a boolean");
    return cbor_get_bool(item);
}

// PINs of up to 64 bytes are zero-padded to 64. Longer ones are rounded up to a multiple of 16: 70
// bytes → (70 + 15) / 16 * 16 = 80.
Bytes padded_pin(std::string_view pin) {
    Bytes padded(pin.begin(), pin.end());
    padded.resize(pin.size() <= 64 ? 64 : (pin.size() + 15) / 16 * 16, 0);
    return padded;
}

Bytes Session::new_pin_enc(std::string_view pin) const {
    return protocol.encrypt(padded_pin(pin));
}

// pinHashEnc is the encryption of the first 16 bytes of SHA-256 over the PIN's bytes.
Bytes Session::pin_hash_enc(std::string_view pin) const {
    Bytes hash = sha256(Bytes(pin.begin(), pin.end()));
    hash.resize(16);
    return protocol.encrypt(hash);
}

// An empty body is allowed and leaves body null. A non-empty one must decode completely: comparing
// result.read with the size catches trailing bytes that cbor_load would otherwise skip.
Answer Client::send(const Bytes& request) {
    const Bytes response = applet_.handle(request, key_);
    if (response.empty())
        throw std::runtime_error("authenticator answered nothing");
    Answer answer{response[0], Bytes(response.begin() + 1, response.end()), nullptr};
    if (!answer.raw_body.empty()) {
        cbor_load_result result{};
        answer.body.reset(cbor_load(answer.raw_body.data(), answer.raw_body.size(), &result));
        if (!answer.body || result.read != answer.raw_body.size())
            throw std::runtime_error("answer is not one CBOR item");
    }
    return answer;
}

Answer Client::send(std::uint8_t command, const Bytes& parameters) {
    return send(concat(Bytes{command}, parameters));
}

// Only the keys are encoded here; each value must already be CBOR.
Answer Client::client_pin(std::vector<std::pair<std::int64_t, Bytes>> parameters) {
    std::vector<std::pair<Bytes, Bytes>> entries;
    for (auto& [key, value] : parameters)
        entries.emplace_back(cbor_writer::integer(key), std::move(value));
    return send(ctap::CLIENT_PIN, cbor_writer::map(std::move(entries)));
}

// Returns the retry count (key 3) and the power-cycle flag (key 4); either one missing or of the
// wrong type throws.
std::pair<std::uint64_t, bool> Client::retries() {
    const Answer answer = client_pin({{2, cbor_writer::integer(sub::GET_PIN_RETRIES)}});
    if (answer.status != ctap::OK)
        throw std::runtime_error("getPINRetries refused");
    return {as_unsigned(answer[3]), as_bool(answer[4])};
}

// agree reads the authenticator's key from key 1 of the answer and returns the platform's own key,
// which later requests send under key 3.
Session Client::session(int protocol) {
    const Answer answer = client_pin(
        {{1, cbor_writer::integer(protocol)}, {2, cbor_writer::integer(sub::GET_KEY_AGREEMENT)}});
    if (answer.status != ctap::OK)
        throw std::runtime_error("getKeyAgreement refused");
    Session session{PlatformProtocol(protocol), {}};
    session.platform_key = session.protocol.agree(answer[1]);
    return session;
}

std::uint8_t Client::set_pin(int protocol, std::string_view pin) {
    const Session s = session(protocol);
    const Bytes new_pin_enc = s.new_pin_enc(pin);
    return client_pin({{1, cbor_writer::integer(protocol)},
                       {2, cbor_writer::integer(sub::SET_PIN)},
                       {3, s.platform_key},
                       {4, cbor_writer::bytes(s.protocol.authenticate(new_pin_enc))},
                       {5, cbor_writer::bytes(new_pin_enc)}})
        .status;
}

// The auth covers newPinEnc followed by pinHashEnc, in that order.
std::uint8_t Client::change_pin(int protocol, std::string_view old_pin, std::string_view new_pin) {
    const Session s = session(protocol);
    const Bytes new_pin_enc = s.new_pin_enc(new_pin);
    const Bytes pin_hash_enc = s.pin_hash_enc(old_pin);
    return client_pin(
               {{1, cbor_writer::integer(protocol)},
                {2, cbor_writer::integer(sub::CHANGE_PIN)},
                {3, s.platform_key},
                {4, cbor_writer::bytes(s.protocol.authenticate(concat(new_pin_enc, pin_hash_enc)))},
                {5, cbor_writer::bytes(new_pin_enc)},
                {6, cbor_writer::bytes(pin_hash_enc)}})
        .status;
}

// With permissions, the request uses subcommand 9 and adds key 9; without them, it uses the older
// subcommand 5. A refusal returns the status with an empty token, and success decrypts the token
// found under key 2.
TokenAnswer Client::get_token(int protocol, std::string_view pin,
                              std::optional<std::uint64_t> permissions) {
    const Session s = session(protocol);
    std::vector<std::pair<std::int64_t, Bytes>> parameters{
        {1, cbor_writer::integer(protocol)},
        {2,
         cbor_writer::integer(permissions ? sub::GET_TOKEN_WITH_PERMISSIONS : sub::GET_PIN_TOKEN)},
        {3, s.platform_key},
        {6, cbor_writer::bytes(s.pin_hash_enc(pin))}};
    if (permissions)
        parameters.emplace_back(9, cbor_writer::integer(static_cast<std::int64_t>(*permissions)));
    const Answer answer = client_pin(std::move(parameters));
    if (answer.status != ctap::OK)
        return {answer.status, {}};
    return {answer.status, s.protocol.decrypt(as_bytes(answer[2]))};
}

TestKey::TestKey(const nlohmann::json& options)
    : applet(quillbox::sim::make_ctap2_applet(options)), client(*applet, key) {}

// Reads "clientPin" from the options map under key 4 of getInfo. If the option is absent,
// map_value gives nullptr and as_bool throws.
bool pin_reported_set(Client& client) {
    const Answer info = client.get_info();
    return as_bool(map_value(info[4], cbor_writer::text("clientPin")));
}

}  // namespace test_platform
