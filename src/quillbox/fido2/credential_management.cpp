/*
 * Lists, deletes and renames the discoverable credentials on a key through libfido2's credman
 * calls. Each libfido2 object is held in a unique_ptr whose deleter frees it. Every request checks
 * the PIN for NUL bytes and passes a NUL-terminated copy that stays alive for the whole call.
 * inventory() chains metadata(), relying_parties() and passkeys() into one PasskeyInventory, and
 * find() can then look up a Passkey by credential id.
 */
#include "quillbox/fido2/credential_management.hpp"

#include <fido.h>
#include <fido/credman.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/fido2/pin_text.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::fido2 {

namespace {

const logging::Logger& logger() {
    static const logging::Logger instance("quillbox.fido2");
    return instance;
}

constexpr std::string_view CRED_MGMT = "credMgmt";
constexpr std::string_view CRED_MGMT_PREVIEW = "credentialMgmtPreview";

// Each libfido2 free function takes the address of a pointer. The deleters pass the address of
// their own parameter copy, so the unique_ptr's stored pointer is not touched.
struct MetadataDeleter {
    void operator()(fido_credman_metadata_t* metadata) const {
        fido_credman_metadata_free(&metadata);
    }
};
struct RpDeleter {
    void operator()(fido_credman_rp_t* rp) const { fido_credman_rp_free(&rp); }
};
struct RkDeleter {
    void operator()(fido_credman_rk_t* rk) const { fido_credman_rk_free(&rk); }
};
struct CredDeleter {
    void operator()(fido_cred_t* cred) const { fido_cred_free(&cred); }
};

// libfido2's *_new functions return null when allocation fails. That becomes std::bad_alloc, so
// callers never hold a null handle.
template <class T, class Deleter>
std::unique_ptr<T, Deleter> owned(T* object) {
    if (object == nullptr)
        throw std::bad_alloc();
    return std::unique_ptr<T, Deleter>(object);
}

// A null from libfido2 becomes nullopt, which keeps an absent name distinct from an empty one.
std::optional<std::string> optional_text(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    return std::string(text);
}

// Null data gives empty Bytes, whatever size says.
Bytes bytes_of(const unsigned char* data, std::size_t size) {
    return data == nullptr ? Bytes{} : Bytes(data, data + size);
}

// A C string for libfido2; none stays null. A NUL inside would cut the name short.
const char* c_text(const std::optional<std::string>& text, std::string_view which) {
    if (!text)
        return nullptr;
    // The pointer returned borrows the optional's own buffer. In update_user that optional is an
    // argument, so it outlives the libfido2 call that copies it.
    if (text->find('\0') != std::string::npos)
        throw ValueError(fmt::format("The {} must not contain a NUL character", which));
    return text->c_str();
}

}  // namespace

// Scans every party and every passkey in order and returns a copy of the first match. std::equal
// with two ranges also compares lengths, so an id that is only a prefix of a stored one does not
// match.
std::optional<Passkey> PasskeyInventory::find(ByteView credential_id) const {
    for (const auto& entry : parties) {
        for (const auto& passkey : entry.passkeys) {
            if (std::equal(passkey.credential_id.begin(), passkey.credential_id.end(),
                           credential_id.begin(), credential_id.end()))
                return passkey;
        }
    }
    return std::nullopt;
}

// An option that is absent or false counts as unsupported. Either the final or the preview option
// set to true is enough.
bool CredentialManagement::supported(const Info& info) {
    return info.option(CRED_MGMT).value_or(false) || info.option(CRED_MGMT_PREVIEW).value_or(false);
}

// Only the final "credMgmt" option allows changing users. A key that lists only the preview option
// can still list and delete credentials.
bool CredentialManagement::can_update_users(const Info& info) {
    return info.option(CRED_MGMT).value_or(false);
}

CredentialManagement::CredentialManagement(Fido2Device& device) : device_(device) {
    if (!supported(device.info()))
        throw ValueError(fmt::format(
            "The FIDO2 authenticator at {} does not support credential management", device.path()));
    // A clientPin option that is present but false, meaning no PIN has been set, is rejected as
    // well, because every request here needs the PIN.
    if (!device.info().client_pin().value_or(false))
        throw ValueError(fmt::format(
            "The FIDO2 authenticator at {} has no FIDO2 PIN; set one first", device.path()));
}

CredentialsMetadata CredentialManagement::metadata(const SecureBytes& pin) {
    detail::check_no_nul(pin, "FIDO2 PIN");
    const SecureBytes text = detail::c_string(pin);
    auto metadata = owned<fido_credman_metadata_t, MetadataDeleter>(fido_credman_metadata_new());
    device_.check_request(
        fido_credman_get_dev_metadata(device_.handle(), metadata.get(), detail::text_of(text)),
        "Reading the credentials metadata");
    // Returns the number of discoverable credentials stored on the key and the number of slots it
    // reports as free.
    return {fido_credman_rk_existing(metadata.get()), fido_credman_rk_remaining(metadata.get())};
}

std::vector<RelyingParty> CredentialManagement::relying_parties(const SecureBytes& pin) {
    detail::check_no_nul(pin, "FIDO2 PIN");
    const SecureBytes text = detail::c_string(pin);
    auto rp = owned<fido_credman_rp_t, RpDeleter>(fido_credman_rp_new());
    const int status = fido_credman_get_dev_rp(device_.handle(), rp.get(), detail::text_of(text));
    // Checked before check_request so that a key with no credentials gives an empty list rather
    // than an error.
    if (status == FIDO_ERR_NO_CREDENTIALS)
        return {};
    device_.check_request(status, "Listing the relying parties");
    std::vector<RelyingParty> parties;
    for (std::size_t i = 0; i < fido_credman_rp_count(rp.get()); ++i) {
        const char* id = fido_credman_rp_id(rp.get(), i);
        // A null id from libfido2 is stored as an empty string.
        parties.push_back(
            {id != nullptr ? id : "", optional_text(fido_credman_rp_name(rp.get(), i))});
    }
    return parties;
}

std::vector<Passkey> CredentialManagement::passkeys(const std::string& rp_id,
                                                    const SecureBytes& pin) {
    detail::check_no_nul(pin, "FIDO2 PIN");
    // The relying party id also reaches libfido2 as a C string, so it gets the same NUL check as
    // the PIN.
    if (rp_id.find('\0') != std::string::npos)
        throw ValueError("A relying party id must not contain a NUL character");
    const SecureBytes text = detail::c_string(pin);
    auto rk = owned<fido_credman_rk_t, RkDeleter>(fido_credman_rk_new());
    const int status =
        fido_credman_get_dev_rk(device_.handle(), rp_id.c_str(), rk.get(), detail::text_of(text));
    if (status == FIDO_ERR_NO_CREDENTIALS)
        return {};
    device_.check_request(status, "Listing the credentials of a relying party");
    std::vector<Passkey> passkeys;
    for (std::size_t i = 0; i < fido_credman_rk_count(rk.get()); ++i) {
        const fido_cred_t* cred = fido_credman_rk(rk.get(), i);
        // Null entries are skipped, so the result can be shorter than fido_credman_rk_count.
        if (cred == nullptr)
            continue;
        // Each passkey records the rp_id it was asked for, not an id read back from the key.
        passkeys.push_back({rp_id, bytes_of(fido_cred_id_ptr(cred), fido_cred_id_len(cred)),
                            bytes_of(fido_cred_user_id_ptr(cred), fido_cred_user_id_len(cred)),
                            optional_text(fido_cred_user_name(cred)),
                            optional_text(fido_cred_display_name(cred))});
    }
    return passkeys;
}

// Each call uses the PIN several times: once for metadata, once for relying_parties and once per
// party. With two parties that makes four requests, or one when the key reports zero credentials.
PasskeyInventory CredentialManagement::inventory(const SecureBytes& pin) {
    PasskeyInventory inventory;
    inventory.metadata = metadata(pin);
    // A key without credentials has no parties to list: one PIN use saved.
    if (inventory.metadata.existing == 0)
        return inventory;
    for (RelyingParty& party : relying_parties(pin)) {
        std::vector<Passkey> found = passkeys(party.id, pin);
        inventory.parties.push_back({std::move(party), std::move(found)});
    }
    return inventory;
}

void CredentialManagement::remove(ByteView credential_id, const SecureBytes& pin) {
    detail::check_no_nul(pin, "FIDO2 PIN");
    const SecureBytes text = detail::c_string(pin);
    logger().info("fido2: deleting a discoverable credential on {}", device_.path());
    // The credential id goes to libfido2 as a pointer and a length, so, unlike the PIN, it can
    // contain any bytes.
    device_.check_request(fido_credman_del_dev_rk(device_.handle(), credential_id.data(),
                                                  credential_id.size(), detail::text_of(text)),
                          "Deleting the credential");
}

void CredentialManagement::update_user(const Passkey& passkey,
                                       const std::optional<std::string>& user_name,
                                       const std::optional<std::string>& display_name,
                                       const SecureBytes& pin) {
    // The capability is checked before the PIN, so an unsupported key fails without anything being
    // sent.
    if (!can_update_users(device_.info()))
        throw ValueError(
            fmt::format("The FIDO2 authenticator at {} cannot change the user of a credential",
                        device_.path()));
    detail::check_no_nul(pin, "FIDO2 PIN");
    auto cred = owned<fido_cred_t, CredDeleter>(fido_cred_new());
    check(fido_cred_set_id(cred.get(), passkey.credential_id.data(), passkey.credential_id.size()),
          "fido_cred_set_id");
    // Only the arguments supply the names; a nullopt is passed to fido_cred_set_user as null, and
    // the passkey's current names are never read.
    check(fido_cred_set_user(cred.get(), passkey.user_id.data(), passkey.user_id.size(),
                             c_text(user_name, "user name"), c_text(display_name, "display name"),
                             nullptr),
          "fido_cred_set_user");
    // The PIN is copied only after every local check has passed, just before the request is sent.
    const SecureBytes text = detail::c_string(pin);
    logger().info("fido2: changing the user of a discoverable credential on {}", device_.path());
    device_.check_request(
        fido_credman_set_dev_rk(device_.handle(), cred.get(), detail::text_of(text)),
        "Changing the user of the credential");
}

}  // namespace quillbox::fido2
