#pragma once
// Client of the secrets app of a Quillbox 3 key: one-time-password credentials, HMAC slots and
// password-safe entries, guarded by the Passwords PIN.
//
// Every request is an ISO 7816-4 command APDU carried by the SECRETS vendor command; every
// answer is the status word followed by the data. The client is bound to one opening of the key
// and keeps no state apart from a cached SELECT record. Log lines carry names (escaped), sizes and
// status words, never a value, a PIN, a password, a secret or a code.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/qb3/secrets_errors.hpp"
#include "quillbox/qb3/secrets_types.hpp"
#include "quillbox/qb3/secrets_wire.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::cantrel {
class CantrelDevice;
}

namespace quillbox::qb3 {

// The application identifier sent with SELECT.
inline constexpr std::uint8_t SECRETS_APP_AID[] = {0xA0, 0x00, 0x00, 0x05, 0x27, 0x21, 0x01};

// A key that keeps announcing more data is cut off after this many continuation requests, or once
// the collected answer grows past this size; both lie far beyond any real answer.
inline constexpr std::size_t MAX_CONTINUATION_ROUNDS = 256;
inline constexpr std::size_t MAX_RESPONSE_SIZE = 512 * 1024;

// The secret that `register_credential` stores when none is given (a password-only entry).
inline constexpr std::string_view DEFAULT_SECRET = "58314927365184729361";

// What `register_credential` stores besides the name. The defaults make a password-only entry.
struct CredentialRegistration {
    SecureBytes secret{DEFAULT_SECRET};
    std::uint8_t digits = 6;
    Kind kind = Kind::NotSet;
    Algorithm algorithm = Algorithm::Sha1;
    std::uint64_t initial_counter_value = 0;  // HOTP kinds only; at most 0xFFFFFFFF
    bool touch_button_required = false;
    bool pin_based_encryption = false;
    std::optional<Bytes> login;
    std::optional<SecureBytes> password;
    std::optional<Bytes> metadata;
};

// The changes `update_credential` sends; a field that is absent keeps its stored value.
struct CredentialUpdate {
    std::optional<Bytes> new_name;  // an empty name counts as absent
    std::optional<Bytes> login;
    std::optional<SecureBytes> password;
    std::optional<Bytes> metadata;
    std::optional<bool> touch_button;
};

class SecretsApp {
  public:
    // Sends one request payload on the SECRETS vendor command and returns the answer's payload;
    // throws the device's failures.
    using Transport = std::function<Bytes(const Bytes& request)>;
    // Receives every log line of the client.
    using LogFunction = std::function<void(const std::string& line)>;
    // Receives each request's instruction name and its APDU just before it is sent. The APDU may
    // hold secrets: whatever it records must be treated as such.
    using CorpusWriter = std::function<void(const std::string& instruction, ByteView apdu)>;

    // Binds the client to a transport; sends nothing. Without a log function, lines go at INFO
    // to the logger "otpapp".
    explicit SecretsApp(Transport transport, LogFunction log = {});
    // Binds the client to an open key (a Quillbox 3: the Passkey has no secrets app). The key is
    // not owned and must stay open while the client is used.
    explicit SecretsApp(cantrel::CantrelDevice& device, LogFunction log = {});

    void set_corpus_writer(CorpusWriter writer) { corpus_writer_ = std::move(writer); }

    // --- Exchange ---------------------------------------------------------------------------

    // Sends one request with continuation and returns the answer's data without the status word.
    // Throws SecretsAppException for a non-success status word, SecretsAppFormatError for an
    // answer shorter than its status word or one that never ends; transport failures pass
    // unchanged.
    SecureBytes send_receive(AnyInstruction instruction, const std::vector<Piece>& pieces = {});

    // --- SELECT and version rules -----------------------------------------------------------

    // Asks the key again every time.
    SelectResponse select();
    // The SELECT record of this client, asked for on first use and kept afterwards.
    const SelectResponse& get_feature_status_cached();

    // On the cached record; see SelectResponse.
    bool semver_equal_or_newer(std::string_view required);
    bool feature_pws_support();
    bool feature_extended_list();
    bool protocol_v3_separate_pin_and_no_pin_space();
    bool protocol_v2_confirm_all_requests_with_pin();
    bool feature_old_application_version();
    bool feature_active_PIN_authentication();
    bool feature_challenge_response_support();

    // --- Credentials ------------------------------------------------------------------------

    // Removes every credential of the secrets app.
    void reset();
    // The older listing: labels only, or (attribute byte, label) pairs.
    std::vector<Bytes> list();
    std::vector<std::pair<std::uint8_t, Bytes>> list_extended();
    // Every credential with its kind and properties, in the key's order.
    std::vector<ListItem> list_with_properties(std::uint8_t version = 1);
    PasswordSafeEntry get_credential(ByteView cred_id);
    void update_credential(ByteView cred_id, const CredentialUpdate& update);
    void rename_credential(ByteView cred_id, ByteView new_name);
    // Deleting a name that does not exist is no error on the key.
    void delete_credential(ByteView cred_id);
    // Throws SecretsAppUsageError for a counter above 0xFFFFFFFF and SecretsAppNotSupportedError
    // for Sha512, before sending.
    void register_credential(ByteView credid, const CredentialRegistration& registration = {});
    // An HMAC-SHA1 challenge-response slot, "HmacSlot1" or "HmacSlot2".
    void register_yk_hmac(int slot, const SecureBytes& secret);
    // The properties piece: 78, then 01 with `tlv`, then 0x02 for touch OR 0x04 for the PIN.
    static RawBytes encode_properties_to_send(bool touch_required, bool pin_based_encryption,
                                              bool tlv = false);

    // --- Codes ------------------------------------------------------------------------------

    // The code as ASCII digits. An absent challenge counts as 0 (HOTP).
    SecureBytes calculate(ByteView cred_id, std::optional<std::uint64_t> challenge = std::nullopt);
    // Reverse HOTP: true when the key accepts the code; a refusal raises SecretsAppException.
    bool verify_code(ByteView cred_id, std::uint32_t code);

    // --- Passwords PIN ----------------------------------------------------------------------

    void set_pin_raw(const SecureBytes& password);
    void change_pin_raw(const SecureBytes& password, const SecureBytes& new_password);
    void verify_pin_raw(const SecureBytes& password);
    // True when SELECT shows a PIN counter above 0.
    bool is_pin_healthy();

    // --- Passphrase (the code of SetCode) ---------------------------------------------------

    void set_code(const SecureBytes& passphrase);
    void set_code_raw(const SecureBytes& key, ByteView challenge, ByteView response);
    void clear_code();
    void validate(const SecureBytes& passphrase);
    std::vector<Tlv> validate_raw(ByteView challenge, ByteView response);
    // PBKDF2-HMAC-SHA256 of the passphrase with the fixed salt, first 16 bytes.
    static SecureBytes get_secret_for_passphrase(const SecureBytes& passphrase);
    // HMAC-SHA1(secret, challenge).
    static Bytes get_response_for_secret(ByteView challenge, const SecureBytes& secret);

  private:
    void log(const std::string& line) const { log_(line); }
    std::pair<std::uint16_t, SecureBytes> exchange(const SecureBytes& apdu,
                                                   AnyInstruction instruction);

    Transport transport_;
    LogFunction log_;
    CorpusWriter corpus_writer_;
    std::optional<SelectResponse> cache_;
};

}  // namespace quillbox::qb3
