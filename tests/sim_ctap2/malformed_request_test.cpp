// Requests no honest platform sends: each gets the status a real authenticator gives, and none
// changes the PIN state.
#include <functional>

#include <gtest/gtest.h>

#include "cbor_writer.hpp"
#include "platform.hpp"

namespace {

using namespace test_platform;
namespace cw = cbor_writer;

// Appends second to a copy of first. Because first is taken by value, a temporary passed in is
// moved rather than copied.
Bytes with(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Gives depth + 1 bytes. For example, depth 3 gives 81 81 81 00, which is [[[0]]].
Bytes nested_arrays(std::size_t depth) {
    Bytes nested(depth, 0x81);  // arrays of one element...
    nested.push_back(0x00);     // ...around a zero
    return nested;
}

// A set of parameters made with a valid key agreement, for the cases that need one.
struct Valid {
    // Each case that builds this runs a protocol 2 getKeyAgreement on the test's client before the
    // malformed request is sent. new_pin_enc encrypts a padded "1234", and auth computes the
    // pinUvAuthParam that set_pin puts under key 4.
    explicit Valid(Client& client) : session(client.session(2)) {}
    Session session;
    Bytes new_pin_enc() const { return session.new_pin_enc("1234"); }
    Bytes auth() const { return session.protocol.authenticate(new_pin_enc()); }
};

// The CLIENT_PIN command byte followed by one CBOR map of entries whose keys and values are
// already encoded.
Bytes client_pin(std::vector<std::pair<Bytes, Bytes>> entries) {
    return with(Bytes{ctap::CLIENT_PIN}, cw::map(std::move(entries)));
}

// request receives the test's client, so cases that need a live key agreement can make one while
// building their bytes. status is the expected first byte of the answer.
struct MalformedCase {
    const char* name;
    std::function<Bytes(Client&)> request;
    std::uint8_t status;
};

// The static vector is built on the first call, and the test reuses it for every iteration.
const std::vector<MalformedCase>& malformed_cases() {
    using cw::bytes;
    using cw::integer;
    static const std::vector<MalformedCase> cases = {
        {"NoCommandByte", [](Client&) { return Bytes{}; }, ctap::INVALID_LENGTH},
        {"GetAssertionIsUnknown",
         [](Client&) {
             // Command byte 0x02 followed by an empty map (0xA0). This applet answers the command
             // itself as unknown, before looking at any parameters.
             return Bytes{0x02, 0xA0};
         },
         ctap::INVALID_COMMAND},
        {"MakeCredentialWithoutParameters",
         [](Client&) {
             // The command byte is known and its map is well formed but empty, so the required
             // parameters are reported missing.
             return Bytes{0x01, 0xA0};
         },
         ctap::MISSING_PARAMETER},
        {"MakeCredentialWithARelyingPartyThatIsNoMap",
         [](Client&) {
             Bytes request{0x01};
             // Keys 1, 3 and 4 are well formed. Key 2 holds a text where a map belongs, so the
             // type check on key 2 is what fails.
             const Bytes parameters =
                 cw::map({{integer(1), bytes(Bytes(32, 0))},
                          {integer(2), cw::text("example.com")},
                          {integer(3), cw::map({{cw::text("id"), bytes(Bytes{1})}})},
                          {integer(4), cw::array({})}});
             request.insert(request.end(), parameters.begin(), parameters.end());
             return request;
         },
         ctap::CBOR_UNEXPECTED_TYPE},
        {"CredentialManagementWithoutSubcommand",
         [](Client&) {
             return Bytes{0x0A, 0xA0};
         },
         ctap::MISSING_PARAMETER},
        {"CredentialManagementUnknownSubcommand",
         [](Client&) {
             // A one-pair map (0xA1) with key 1 holding 0x63, encoded with the one-byte-follows
             // prefix 0x18. The map decodes cleanly; only the subcommand value is unknown.
             return Bytes{0x0A, 0xA1, 0x01, 0x18, 0x63};
         },
         ctap::INVALID_SUBCOMMAND},
        {"VendorCommandIsUnknown", [](Client&) { return Bytes{0x42}; }, ctap::INVALID_COMMAND},
        {"ClientPinWithoutParameters", [](Client&) { return Bytes{ctap::CLIENT_PIN}; },
         ctap::MISSING_PARAMETER},
        {"TruncatedCbor",
         [](Client&) {
             // 0xA1 announces one pair, but only the key 2 follows and its value is cut off, so
             // the decoder runs out of input.
             return Bytes{ctap::CLIENT_PIN, 0xA1, 0x02};
         },
         ctap::INVALID_CBOR},
        {"TrailingBytes",
         [](Client&) {
             // A valid map followed by one extra byte: the parameters must be exactly one CBOR
             // item, with nothing after it.
             return with(client_pin({{integer(2), integer(1)}}), {0x00});
         },
         ctap::INVALID_CBOR},
        {"ParametersNotAMap",
         [](Client&) { return with({ctap::CLIENT_PIN}, cw::array({integer(1)})); },
         ctap::CBOR_UNEXPECTED_TYPE},
        {"TextKey",
         [](Client&) {
             // clientPin keys are integers. A text key is refused as the wrong type rather than
             // skipped as an unknown key.
             return client_pin({{cw::text("subCommand"), integer(1)}});
         },
         ctap::CBOR_UNEXPECTED_TYPE},
        {"SubCommandAsText",
         [](Client&) {
             return client_pin({{integer(2), cw::text("1")}});
         },
         ctap::CBOR_UNEXPECTED_TYPE},
        {"NegativeSubCommand",
         [](Client&) {
             // -1 is a CBOR negative integer. The subcommand must be unsigned, so this is a type
             // error, not an unknown subcommand.
             return client_pin({{integer(2), integer(-1)}});
         },
         ctap::CBOR_UNEXPECTED_TYPE},
        {"RepeatedKey",
         [](Client&) { return Bytes{ctap::CLIENT_PIN, 0xA2, 0x02, 0x01, 0x02, 0x01}; },
         ctap::INVALID_CBOR},
        {"IndefiniteByteString",
         [](Client&) {
             // 0x5F opens an indefinite-length byte string holding one chunk (0x41 0x00), closed
             // by 0xFF. Key 7 is otherwise ignored, as the last test shows, so it is the encoding
             // alone that is refused.
             return client_pin(
                 {{integer(2), integer(1)}, {integer(7), Bytes{0x5F, 0x41, 0x00, 0xFF}}});
         },
         ctap::INVALID_CBOR},
        {"UnknownSubCommand",
         [](Client&) {
             return client_pin({{integer(2), integer(0x0F)}});
         },
         ctap::INVALID_SUBCOMMAND},
        {"UvTokenWithoutBuiltInUv",
         [](Client&) {
             // Subcommand 6 with a valid protocol is reported as an invalid subcommand, because
             // this authenticator has no built-in user verification.
             return client_pin({{integer(1), integer(2)}, {integer(2), integer(6)}});
         },
         ctap::INVALID_SUBCOMMAND},
        {"KeyAgreementWithoutProtocol",
         [](Client&) {
             // getKeyAgreement needs the protocol under key 1; here only the subcommand is
             // present.
             return client_pin({{integer(2), integer(2)}});
         },
         ctap::MISSING_PARAMETER},
        {"KeyAgreementWithProtocolThree",
         [](Client&) {
             // 3 is not among the protocols offered, so a present but unusable value gives
             // INVALID_PARAMETER.
             return client_pin({{integer(1), integer(3)}, {integer(2), integer(2)}});
         },
         ctap::INVALID_PARAMETER},
        {"SetPinWithoutNewPinEnc",
         [](Client& c) {
             // Everything else is valid; only key 5 (newPinEnc) is left out.
             const Valid v(c);
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(3)},
                                {integer(3), v.session.platform_key},
                                {integer(4), bytes(v.auth())}});
         },
         ctap::MISSING_PARAMETER},
        {"SetPinWithoutKeyAgreement",
         [](Client& c) {
             // Key 3, the platform's key agreement, is left out; the auth and the encrypted PIN
             // are present.
             const Valid v(c);
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(3)},
                                {integer(4), bytes(v.auth())},
                                {integer(5), bytes(v.new_pin_enc())}});
         },
         ctap::MISSING_PARAMETER},
        {"SetPinWithNewPinEncAsText",
         [](Client& c) {
             const Valid v(c);
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(3)},
                                {integer(3), v.session.platform_key},
                                {integer(4), bytes(v.auth())},
                                {integer(5), cw::text("1234")}});
         },
         ctap::CBOR_UNEXPECTED_TYPE},
        {"SetPinWithPointOffTheCurve",
         [](Client& c) {
             // Both coordinates have the right length but do not form a point on the curve, so the
             // key is refused as a parameter.
             const Valid v(c);
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(3)},
                                {integer(3), cose_key(Bytes(32, 0x01), Bytes(32, 0x02))},
                                {integer(4), bytes(v.auth())},
                                {integer(5), bytes(v.new_pin_enc())}});
         },
         ctap::INVALID_PARAMETER},
        {"SetPinWithShortCoordinates",
         [](Client& c) {
             // x is 31 bytes instead of 32. The coordinate length is checked, and it is not
             // padded.
             const Valid v(c);
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(3)},
                                {integer(3), cose_key(Bytes(31, 0x01), Bytes(32, 0x02))},
                                {integer(4), bytes(v.auth())},
                                {integer(5), bytes(v.new_pin_enc())}});
         },
         ctap::INVALID_PARAMETER},
        {"SetPinWithSigningAlgorithmKey",
         [](Client& c) {
             const Valid v(c);
             // A COSE map that is otherwise well formed, but its alg (key 3) is -7, a signing
             // algorithm, where key agreement expects an ECDH one.
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(3)},
                                {integer(3), cw::map({{integer(1), integer(2)},
                                                      {integer(3), integer(-7)},
                                                      {integer(-1), integer(1)},
                                                      {integer(-2), bytes(Bytes(32, 1))},
                                                      {integer(-3), bytes(Bytes(32, 2))}})},
                                {integer(4), bytes(v.auth())},
                                {integer(5), bytes(v.new_pin_enc())}});
         },
         ctap::INVALID_PARAMETER},
        {"SetPinWithKeyAgreementNotAMap",
         [](Client& c) {
             // A byte string where the COSE key map belongs, so the type is wrong.
             const Valid v(c);
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(3)},
                                {integer(3), bytes(Bytes(65, 4))},
                                {integer(4), bytes(v.auth())},
                                {integer(5), bytes(v.new_pin_enc())}});
         },
         ctap::CBOR_UNEXPECTED_TYPE},
        {"SetPinWithNewPinEncOfTwoBlocks",
         [](Client& c) {
             const Valid v(c);
             // Only 32 bytes of PIN are encrypted instead of the 64-byte padded block. The auth is
             // computed over this very ciphertext, so the length is the only thing that is wrong.
             const Bytes short_enc = v.session.protocol.encrypt(Bytes(32, 0x31));
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(3)},
                                {integer(3), v.session.platform_key},
                                {integer(4), bytes(v.session.protocol.authenticate(short_enc))},
                                {integer(5), bytes(short_enc)}});
         },
         ctap::PIN_POLICY_VIOLATION},
        {"SetPinWithIvOnly",
         [](Client& c) {
             const Valid v(c);
             // 15 bytes, shorter than an IV, with a matching auth, so the refusal comes from the
             // length check alone.
             const Bytes iv_only(15, 0x00);
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(3)},
                                {integer(3), v.session.platform_key},
                                {integer(4), bytes(v.session.protocol.authenticate(iv_only))},
                                {integer(5), bytes(iv_only)}});
         },
         ctap::PIN_POLICY_VIOLATION},
        {"TokenWithoutPermissions",
         [](Client& c) {
             // Subcommand 9 requires permissions under key 9, which is absent here.
             const Valid v(c);
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(9)},
                                {integer(3), v.session.platform_key},
                                {integer(6), bytes(v.session.pin_hash_enc("1234"))}});
         },
         ctap::MISSING_PARAMETER},
        {"TokenWithRpIdAsBytes",
         [](Client& c) {
             // Key 10 holds the rpId as a byte string; the permissions and the encrypted PIN hash
             // are valid.
             const Valid v(c);
             return client_pin({{integer(1), integer(2)},
                                {integer(2), integer(9)},
                                {integer(3), v.session.platform_key},
                                {integer(6), bytes(v.session.pin_hash_enc("1234"))},
                                {integer(9), integer(1)},
                                {integer(10), bytes(Bytes{0x61})}});
         },
         ctap::CBOR_UNEXPECTED_TYPE},
        {"NestingBeyondTheDecoder",
         [](Client&) {
             // 7000 levels of nesting go past the decoder's limit. The last test shows that 1000
             // levels under the same ignored key are accepted.
             return client_pin({{integer(2), integer(1)}, {integer(7), nested_arrays(7000)}});
         },
         ctap::INVALID_CBOR},
    };
    return cases;
}

// Each case gets a fresh TestKey, so no case sees another's state. Afterwards, the PIN must still
// be unset and the retries still 8 with no power cycle needed. SCOPED_TRACE names the case in any
// failure.
TEST(MalformedRequests, GetTheStatusARealAuthenticatorGives) {
    for (const MalformedCase& malformed : malformed_cases()) {
        SCOPED_TRACE(malformed.name);
        TestKey authenticator;
        EXPECT_EQ(authenticator.client.send(malformed.request(authenticator.client)).status,
                  malformed.status);
        EXPECT_FALSE(pin_reported_set(authenticator.client));
        EXPECT_EQ(authenticator.client.retries(), std::make_pair(std::uint64_t{8}, false));
    }
}

// A 20-byte pinHashEnc has the wrong length. It is refused as INVALID_PARAMETER, and the count
// stays at 8, so no retry is used for it.
TEST(MalformedRequests, MalformedPinHashDoesNotUseARetry) {
    TestKey authenticator(nlohmann::json{{"pin", "1234"}});
    const Session s = authenticator.client.session(2);
    const Answer answer = authenticator.client.client_pin({{1, cw::integer(2)},
                                                           {2, cw::integer(5)},
                                                           {3, s.platform_key},
                                                           {6, cw::bytes(Bytes(20, 0))}});
    EXPECT_EQ(answer.status, ctap::INVALID_PARAMETER);
    EXPECT_EQ(authenticator.client.retries().first, 8u);
}

// getPINRetries ignores keys it does not know: key 7, even nested 1000 deep, and the negative key
// -5 holding text. It answers 8 retries under key 3.
TEST(MalformedRequests, UnknownAndDeeplyNestedParametersAreIgnored) {
    TestKey authenticator;
    const Answer answer =
        authenticator.client.client_pin({{2, cw::integer(1)},
                                         {7, nested_arrays(1000)},
                                         {-5, cw::text("later versions may add this")}});
    EXPECT_EQ(answer.status, ctap::OK);
    EXPECT_EQ(as_unsigned(answer[3]), 8u);
}

}  // namespace
