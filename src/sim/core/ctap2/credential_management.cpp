// authenticatorCredentialManagement: how many discoverable credentials there are and how many
// more fit, which relying parties hold them, the credentials of one party, deleting one and
// changing its user's names. Every request that begins something needs a token with the
// credential-management permission; the get-next requests continue an enumeration.
#include <algorithm>

#include "sim/core/ctap2/cbor.hpp"
#include "sim/core/ctap2/commands.hpp"
#include "sim/core/ctap2/entities.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

namespace {

namespace subcommand {
// The get-next values continue an enumeration without a token. The other values need
// authorisation.
constexpr std::uint64_t GET_CREDS_METADATA = 0x01;
constexpr std::uint64_t ENUMERATE_RPS_BEGIN = 0x02;
constexpr std::uint64_t ENUMERATE_RPS_GET_NEXT = 0x03;
constexpr std::uint64_t ENUMERATE_CREDENTIALS_BEGIN = 0x04;
constexpr std::uint64_t ENUMERATE_CREDENTIALS_GET_NEXT = 0x05;
constexpr std::uint64_t DELETE_CREDENTIAL = 0x06;
constexpr std::uint64_t UPDATE_USER_INFORMATION = 0x07;
}  // namespace subcommand

namespace parameter {
// Keys of the top-level request map.
constexpr std::int64_t SUBCOMMAND = 0x01;
constexpr std::int64_t SUBCOMMAND_PARAMS = 0x02;
constexpr std::int64_t PIN_UV_AUTH_PROTOCOL = 0x03;
constexpr std::int64_t PIN_UV_AUTH_PARAM = 0x04;
}  // namespace parameter

namespace subcommand_parameter {
// Keys inside the subcommandParams map.
constexpr std::int64_t RP_ID_HASH = 0x01;
constexpr std::int64_t CREDENTIAL_ID = 0x02;
constexpr std::int64_t USER = 0x03;
}  // namespace subcommand_parameter

namespace answer {
constexpr std::int64_t EXISTING_CREDENTIALS = 0x01;
constexpr std::int64_t REMAINING_CREDENTIALS = 0x02;
constexpr std::int64_t RP = 0x03;
constexpr std::int64_t RP_ID_HASH = 0x04;
constexpr std::int64_t TOTAL_RPS = 0x05;
constexpr std::int64_t USER = 0x06;
constexpr std::int64_t CREDENTIAL_ID = 0x07;
constexpr std::int64_t PUBLIC_KEY = 0x08;
constexpr std::int64_t TOTAL_CREDENTIALS = 0x09;
constexpr std::int64_t CRED_PROTECT = 0x0A;
}  // namespace answer

// Every stored credential may be used without user verification.
constexpr std::uint64_t CRED_PROTECT_UV_OPTIONAL = 0x01;

// The subcommand's own parameters, kept with the bytes that the platform authenticated.
struct SubcommandParameters {
    // Borrowed pointers into the request's tree, valid while the Parameters they came from lives.
    std::map<std::int64_t, const cbor_item_t*> entries;
    // The subcommand parameters serialised again for the MAC, or empty when none were sent.
    Bytes encoded;

    // An absent key refuses with MISSING_PARAMETER. The value's type is checked by whichever
    // reader the caller applies.
    const cbor_item_t* required(std::int64_t key) const {
        const auto found = entries.find(key);
        if (found == entries.end())
            throw CommandError(status::MISSING_PARAMETER);
        return found->second;
    }
};

SubcommandParameters subcommand_parameters(const Parameters& parameters) {
    const cbor_item_t* item = parameters.find(parameter::SUBCOMMAND_PARAMS);
    if (item == nullptr)
        return {};
    // A subcommandParams value that is not an integer-keyed map refuses here, even for the
    // get-next subcommands that never use it.
    return {integer_keyed_entries(item), encode(item)};
}

// The token must authenticate the subcommand byte followed by its parameters as sent, and allow
// credential management (the preview command predates permissions).
void authorise(const Authenticator& authenticator, const Parameters& parameters,
               std::uint64_t subcommand, const SubcommandParameters& own, bool preview) {
    const auto pin_uv_auth_param = parameters.bytes_value(parameter::PIN_UV_AUTH_PARAM);
    const auto protocol_version = parameters.unsigned_value(parameter::PIN_UV_AUTH_PROTOCOL);
    // A request with no auth param at all asks the platform for a PIN. An auth param without a
    // protocol version is a malformed request.
    if (!pin_uv_auth_param)
        throw CommandError(status::PIN_REQUIRED);
    if (!protocol_version)
        throw CommandError(status::MISSING_PARAMETER);
    // Example: deleteCredential with parameters encoded as E gives the message 0x06 followed by E.
    // With no parameters, the message is the single subcommand byte. One byte is enough, as only
    // values up to 0x07 get this far.
    Bytes message{static_cast<std::uint8_t>(subcommand)};
    message.insert(message.end(), own.encoded.begin(), own.encoded.end());
    // For the preview command, token_allows is asked for no permission bit at all.
    const std::uint64_t needed = preview ? 0 : permission::CREDENTIAL_MANAGEMENT;
    if (!authenticator.token_allows(*protocol_version, message, *pin_uv_auth_param, needed))
        throw CommandError(status::PIN_AUTH_INVALID);
}

Bytes metadata(const Authenticator& authenticator) {
    const CredentialStore& store = authenticator.credentials();
    return encode(CborMapBuilder()
                      .add(answer::EXISTING_CREDENTIALS, cbor_unsigned(store.count()))
                      .add(answer::REMAINING_CREDENTIALS, cbor_unsigned(store.remaining()))
                      .build());
}

CborMapBuilder party_answer(const RelyingParty& party) {
    CborMapBuilder map;
    // The party's entity and the hash of its id. The platform sends that hash back to enumerate
    // the party's credentials.
    map.add(answer::RP, rp_to_cbor(party));
    map.add(answer::RP_ID_HASH, cbor_bytes(rp_id_hash(party.id)));
    return map;
}

// Example: with three parties, the answer carries the first party and a total of 3, leaving two in
// pending_parties for get-next.
Bytes first_party(Authenticator& authenticator) {
    std::vector<RelyingParty> parties = authenticator.credentials().parties();
    if (parties.empty())
        throw CommandError(status::NO_CREDENTIALS);
    CborMapBuilder map = party_answer(parties.front());
    map.add(answer::TOTAL_RPS, cbor_unsigned(parties.size()));
    parties.erase(parties.begin());
    // Replacing the pending list drops anything left over from an earlier enumeration.
    authenticator.pending_parties() = std::move(parties);
    return encode(map.build());
}

Bytes next_party(Authenticator& authenticator) {
    auto& pending = authenticator.pending_parties();
    // Refuses once the list is exhausted, and also when no enumeration has begun, as after
    // end_enumerations.
    if (pending.empty())
        throw CommandError(status::NOT_ALLOWED);
    const RelyingParty party = pending.front();
    pending.erase(pending.begin());
    return encode(party_answer(party).build());
}

CborMapBuilder credential_answer(const DiscoverableCredential& credential) {
    CborMapBuilder map;
    map.add(answer::USER, user_to_cbor(credential.user));
    map.add(answer::CREDENTIAL_ID, credential_descriptor(credential.id));
    map.add(answer::PUBLIC_KEY, cose_es256_key(credential.public_x, credential.public_y));
    // A fixed value, so every credential reports the same level.
    map.add(answer::CRED_PROTECT, cbor_unsigned(CRED_PROTECT_UV_OPTIONAL));
    return map;
}

Bytes first_credential(Authenticator& authenticator, const SubcommandParameters& own) {
    // An absent RP ID hash refuses with MISSING_PARAMETER, and a value that is not a byte string
    // refuses with CBOR_UNEXPECTED_TYPE.
    const Bytes hash = read_bytes(own.required(subcommand_parameter::RP_ID_HASH));
    std::vector<Bytes> ids = authenticator.credentials().ids_of_party(hash);
    if (ids.empty())
        throw CommandError(status::NO_CREDENTIALS);
    CborMapBuilder map = credential_answer(*authenticator.credentials().find(ids.front()));
    map.add(answer::TOTAL_CREDENTIALS, cbor_unsigned(ids.size()));
    ids.erase(ids.begin());
    // The remaining ids wait for get-next, replacing any earlier list.
    authenticator.pending_credentials() = std::move(ids);
    return encode(map.build());
}

Bytes next_credential(Authenticator& authenticator) {
    auto& pending = authenticator.pending_credentials();
    if (pending.empty())
        throw CommandError(status::NOT_ALLOWED);
    // Copied before erasing, because a reference to front would dangle after erase.
    const Bytes id = pending.front();
    pending.erase(pending.begin());
    // Enumerations end with any other command, so the credential cannot have gone meanwhile.
    const DiscoverableCredential* credential = authenticator.credentials().find(id);
    if (credential == nullptr)
        throw CommandError(status::NO_CREDENTIALS);
    return encode(credential_answer(*credential).build());
}

Bytes delete_credential(Authenticator& authenticator, const SubcommandParameters& own) {
    const Bytes id = read_credential_id(own.required(subcommand_parameter::CREDENTIAL_ID));
    // remove reports whether the id was stored, so an unknown id refuses with NO_CREDENTIALS.
    if (!authenticator.credentials().remove(id))
        throw CommandError(status::NO_CREDENTIALS);
    return {};
}

// The user handle cannot change; the names are replaced, a name left out is removed.
Bytes update_user(Authenticator& authenticator, const SubcommandParameters& own) {
    const Bytes id = read_credential_id(own.required(subcommand_parameter::CREDENTIAL_ID));
    const UserEntity user = read_user(own.required(subcommand_parameter::USER));
    DiscoverableCredential* credential = authenticator.credentials().find(id);
    if (credential == nullptr)
        throw CommandError(status::NO_CREDENTIALS);
    // A different user handle refuses before anything is written, so a refused update leaves the
    // credential unchanged.
    if (credential->user.id != user.id)
        throw CommandError(status::INVALID_PARAMETER);
    credential->user = user;
    return {};
}

}  // namespace

Bytes credential_management(Authenticator& authenticator, ByteView request, bool preview) {
    // With credential management off, both command numbers refuse as unknown, before the request
    // is even parsed.
    if (!authenticator.credential_management())
        throw CommandError(status::INVALID_COMMAND);
    const Parameters parameters = Parameters::parse(request);
    const auto subcommand = parameters.unsigned_value(parameter::SUBCOMMAND);
    if (!subcommand)
        throw CommandError(status::MISSING_PARAMETER);
    // Parsed before the dispatch, so malformed subcommand parameters refuse even on get-next.
    const SubcommandParameters own = subcommand_parameters(parameters);
    switch (*subcommand) {
        // The get-next subcommands return without a token and without ending the enumeration they
        // continue.
        case subcommand::ENUMERATE_RPS_GET_NEXT:
            return next_party(authenticator);
        case subcommand::ENUMERATE_CREDENTIALS_GET_NEXT:
            return next_credential(authenticator);
        case subcommand::GET_CREDS_METADATA:
        case subcommand::ENUMERATE_RPS_BEGIN:
        case subcommand::ENUMERATE_CREDENTIALS_BEGIN:
        case subcommand::DELETE_CREDENTIAL:
        case subcommand::UPDATE_USER_INFORMATION:
            break;
        default:
            throw CommandError(status::INVALID_SUBCOMMAND);
    }
    // Every beginning subcommand ends the running enumerations before authorisation, so even a
    // refused one clears them.
    authenticator.end_enumerations();
    authorise(authenticator, parameters, *subcommand, own, preview);
    switch (*subcommand) {
        case subcommand::GET_CREDS_METADATA:
            return metadata(authenticator);
        case subcommand::ENUMERATE_RPS_BEGIN:
            return first_party(authenticator);
        case subcommand::ENUMERATE_CREDENTIALS_BEGIN:
            return first_credential(authenticator, own);
        case subcommand::DELETE_CREDENTIAL:
            return delete_credential(authenticator, own);
        // Only updateUserInformation can arrive here, because the first switch filtered out every
        // other value.
        default:
            return update_user(authenticator, own);
    }
}

}  // namespace quillbox::sim::ctap2
