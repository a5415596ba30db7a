// authenticatorMakeCredential: ES256 credentials with "none" attestation; discoverable ones
// ("rk") are stored. Without a PIN the touch alone lets a credential be made; with one, the
// platform must prove it with a token that may make credentials.
#include <algorithm>

#include "sim/core/ctap2/cbor.hpp"
#include "sim/core/ctap2/commands.hpp"
#include "sim/core/ctap2/crypto.hpp"
#include "sim/core/ctap2/entities.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

namespace {

namespace parameter {
// Integer keys under which make_credential looks up the members of the request map through
// Parameters.
constexpr std::int64_t CLIENT_DATA_HASH = 0x01;
constexpr std::int64_t RP = 0x02;
constexpr std::int64_t USER = 0x03;
constexpr std::int64_t PUB_KEY_CRED_PARAMS = 0x04;
constexpr std::int64_t EXCLUDE_LIST = 0x05;
constexpr std::int64_t OPTIONS = 0x07;
constexpr std::int64_t PIN_UV_AUTH_PARAM = 0x08;
constexpr std::int64_t PIN_UV_AUTH_PROTOCOL = 0x09;
}  // namespace parameter

namespace answer {
// Keys of the answer map: the attestation format, the authenticator data and the attestation
// statement.
constexpr std::int64_t FMT = 0x01;
constexpr std::int64_t AUTH_DATA = 0x02;
constexpr std::int64_t ATT_STMT = 0x03;
}  // namespace answer

namespace flag {
// Bits of the authenticator-data flags byte; authenticator_data always sets USER_PRESENT and
// ATTESTED_CREDENTIAL_DATA, and sets USER_VERIFIED only when the token check passed.
constexpr std::uint8_t USER_PRESENT = 0x01;
constexpr std::uint8_t USER_VERIFIED = 0x04;
constexpr std::uint8_t ATTESTED_CREDENTIAL_DATA = 0x40;
}  // namespace flag

// COSE algorithm identifier that require_es256 compares with each offered "alg".
constexpr std::int64_t ALG_ES256 = -7;

// What read_options accepted; resident decides whether the credential is stored.
struct CreationOptions {
    bool resident = false;
};

// Only "rk" may be asked for; "up" cannot be turned off and there is no built-in "uv".
CreationOptions read_options(const cbor_item_t* item) {
    // An absent options map gives the defaults, so the credential is not stored.
    CreationOptions options;
    if (item == nullptr)
        return options;
    // Every value goes through read_bool before its name is looked at; names other than "rk", "up"
    // and "uv" are then ignored. For example, {"up": false} or {"uv": true} is refused, while
    // {"uv": false} passes.
    for (const auto& [name, value] : text_keyed_entries(item)) {
        const bool on = read_bool(value);
        if (name == "rk")
            options.resident = on;
        else if ((name == "up" && !on) || (name == "uv" && on))
            throw CommandError(status::INVALID_OPTION);
    }
    return options;
}

// Each entry must carry both "alg" and "type", even after an ES256 entry was found, because the
// loop never stops early; a single ES256 "public-key" entry is enough, and an empty array ends in
// UNSUPPORTED_ALGORITHM.
void require_es256(const cbor_item_t* item) {
    if (!cbor_isa_array(item))
        throw CommandError(status::CBOR_UNEXPECTED_TYPE);
    bool offered = false;
    cbor_item_t** elements = cbor_array_handle(item);
    for (std::size_t i = 0; i < cbor_array_size(item); ++i) {
        const auto entries = text_keyed_entries(elements[i]);
        const auto alg = entries.find("alg");
        const auto type = entries.find("type");
        if (alg == entries.end() || type == entries.end())
            throw CommandError(status::MISSING_PARAMETER);
        if (read_integer(alg->second) == ALG_ES256 && read_text(type->second) == "public-key")
            offered = true;
    }
    if (!offered)
        throw CommandError(status::UNSUPPORTED_ALGORITHM);
}

// True only when an ID in the list names a stored credential of this same RP. Non-resident
// credentials made here are never stored, so their IDs are never found.
bool excluded(const Authenticator& authenticator, const cbor_item_t* list,
              const std::string& rp_id) {
    if (list == nullptr)
        return false;
    // A present list that is not an array is refused before any ID is read.
    if (!cbor_isa_array(list))
        throw CommandError(status::CBOR_UNEXPECTED_TYPE);
    cbor_item_t** elements = cbor_array_handle(list);
    for (std::size_t i = 0; i < cbor_array_size(list); ++i) {
        const DiscoverableCredential* known =
            authenticator.credentials().find(read_credential_id(elements[i]));
        if (known != nullptr && known->rp_id == rp_id)
            return true;
    }
    return false;
}

// Writes the low `size` bytes of value, most significant first; for example, value 0x0102 with
// size 2 gives 0x01 0x02. Bytes above `size` are dropped.
void append_big_endian(Bytes& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Builds the layout rpIdHash, flags, 4-byte counter, AAGUID, 2-byte ID length, credential ID, then
// the COSE public key.
Bytes authenticator_data(const Authenticator& authenticator, const std::string& rp_id,
                         bool verified, ByteView credential_id, ByteView x, ByteView y) {
    Bytes data = rp_id_hash(rp_id);
    data.push_back(flag::USER_PRESENT | flag::ATTESTED_CREDENTIAL_DATA |
                   (verified ? flag::USER_VERIFIED : 0));
    append_big_endian(data, 0, 4);  // the signature counter: no assertions are signed
    data.insert(data.end(), authenticator.aaguid().begin(), authenticator.aaguid().end());
    // For example, a 32-byte credential ID gives the length bytes 0x00 0x20.
    append_big_endian(data, credential_id.size(), 2);
    data.insert(data.end(), credential_id.begin(), credential_id.end());
    const Bytes key = encode(cose_es256_key(x, y));
    data.insert(data.end(), key.begin(), key.end());
    return data;
}

}  // namespace

// Runs parsing, checks, the PIN gate, the exclude check, the touch and then creation, in that
// order. The caller's lock is released only around each require_touch and is taken again before
// the authenticator is used.
Bytes make_credential(Authenticator& authenticator, ByteView request, KeyContext& context,
                      std::unique_lock<std::mutex>& lock) {
    const Parameters parameters = Parameters::parse(request);
    const auto client_data_hash = parameters.bytes_value(parameter::CLIENT_DATA_HASH);
    const cbor_item_t* rp_item = parameters.find(parameter::RP);
    const cbor_item_t* user_item = parameters.find(parameter::USER);
    const cbor_item_t* algorithms = parameters.find(parameter::PUB_KEY_CRED_PARAMS);
    const auto pin_uv_auth_param = parameters.bytes_value(parameter::PIN_UV_AUTH_PARAM);
    const auto protocol_version = parameters.unsigned_value(parameter::PIN_UV_AUTH_PROTOCOL);
    // These four are required; the exclude list, the options and both PIN parameters may be
    // absent.
    if (!client_data_hash || rp_item == nullptr || user_item == nullptr || algorithms == nullptr)
        throw CommandError(status::MISSING_PARAMETER);
    // The entities, algorithms and options are checked before any touch, so a malformed request
    // fails at once and never waits on the user.
    const RpEntity rp = read_rp(rp_item);
    const UserEntity user = read_user(user_item);
    require_es256(algorithms);
    const CreationOptions options = read_options(parameters.find(parameter::OPTIONS));

    // An empty pinUvAuthParam only asks for a touch, to find out which key the user means.
    if (pin_uv_auth_param && pin_uv_auth_param->empty()) {
        // The touch is asked for and then the command fails in every case: PIN_INVALID when a PIN
        // is set, otherwise PIN_NOT_SET. No credential is made.
        lock.unlock();
        require_touch(context);
        lock.lock();
        throw CommandError(authenticator.pin().is_set() ? status::PIN_INVALID
                                                        : status::PIN_NOT_SET);
    }
    // Set only after the token check passes, and carried into the USER_VERIFIED flag.
    bool verified = false;
    if (pin_uv_auth_param) {
        // A pinUvAuthParam is useless without its protocol version.
        if (!protocol_version)
            throw CommandError(status::MISSING_PARAMETER);
        // The token must authenticate the clientDataHash and must carry the MAKE_CREDENTIAL
        // permission.
        if (!authenticator.token_allows(*protocol_version, *client_data_hash, *pin_uv_auth_param,
                                        permission::MAKE_CREDENTIAL)) {
            throw CommandError(status::PIN_AUTH_INVALID);
        }
        verified = true;
    } else if (authenticator.pin().is_set()) {
        throw CommandError(status::PIN_REQUIRED);
    }

    // The exclusion is decided while the lock is held but reported only after the touch, so an
    // excluded credential still costs the user a touch.
    const bool already_there =
        excluded(authenticator, parameters.find(parameter::EXCLUDE_LIST), rp.id);
    // The touch may take long: the authenticator is not held meanwhile.
    lock.unlock();
    require_touch(context);
    lock.lock();
    if (already_there)
        throw CommandError(status::CREDENTIAL_EXCLUDED);

    Bytes id, x, y;
    // The store generates the key and the ID; it gives none when it is full, which becomes
    // KEY_STORE_FULL.
    if (options.resident) {
        const auto created = authenticator.credentials().create(rp.id, rp.name, user);
        if (!created)
            throw CommandError(status::KEY_STORE_FULL);
        id = created->id;
        x = created->public_x;
        y = created->public_y;
    } else {
        // Not stored: without assertions, nothing would ever look it up again.
        const auto key = crypto::P256KeyPair::generate();
        // A random ID of the store's ID size; the private key stays in the local key pair and is
        // not kept.
        id = crypto::random_bytes(CredentialStore::ID_SIZE);
        x = key.x();
        y = key.y();
    }
    // "none" attestation: the attStmt is an empty map, and nothing is signed.
    return encode(CborMapBuilder()
                      .add(answer::FMT, cbor_text("none"))
                      .add(answer::AUTH_DATA,
                           cbor_bytes(authenticator_data(authenticator, rp.id, verified, id, x, y)))
                      .add(answer::ATT_STMT, CborMapBuilder().build())
                      .build());
}

}  // namespace quillbox::sim::ctap2
