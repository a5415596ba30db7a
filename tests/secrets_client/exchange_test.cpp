// One exchange with the key: status words, continuation of long answers and what is logged.

#include <gtest/gtest.h>

#include "quillbox/errors.hpp"
#include "scripted_key.hpp"

using namespace quillbox;
using namespace quillbox::qb3;
using namespace quillbox::qb3::testing;

namespace {

// Request the client sends to fetch the next piece each time the key answers with a 61 xx status.
constexpr const char* SEND_REMAINING = "00 A5 00 00";

// Builds hex text of count copies of one byte, each with a leading blank, so it can be appended
// directly after a status word.
std::string repeat(const char* byte_hex, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += std::string(" ") + byte_hex;
    return out;
}

TEST(Exchange, RequestWithoutPiecesIsTheHeaderOnly) {
    // Reset sends the four header bytes and nothing more, and the log counts those four bytes as
    // its data.
    ScriptedKey key({{"00 04 DE AD", "90 00"}});
    auto app = key.app();
    app.reset();
    EXPECT_TRUE(key.finished());
    EXPECT_EQ(key.lines, (std::vector<std::string>{"Executing reset",
                                                   "Sending Instruction.Reset (data: 4 bytes)",
                                                   "Received [9000] (data: 0 bytes)"}));
}

TEST(Exchange, ReturnsDataWithoutStatusAndLogsTheDecodingOutcome) {
    // Two List exchanges. The first answer's data parses as one TLV entry and the second, a lone
    // 01, does not; both come back without the leading 90 00.
    ScriptedKey key({{"00 A1 00 00", "90 00 72 02 21 61"}, {"00 A1 00 00", "90 00 01"}});
    auto app = key.app();
    EXPECT_EQ(app.send_receive(Instruction::List).bytes(), hex("72 02 21 61"));
    EXPECT_EQ(key.lines.back(), "TLV-decoding of data successful");
    EXPECT_EQ(app.send_receive(Instruction::List).bytes(), hex("01"));
    EXPECT_EQ(key.lines.back(), "TLV-decoding of data failed");
}

TEST(Exchange, StatusWordsRaiseWithTheirName) {
    struct Case {
        const char* answer;
        const char* text;
        std::optional<SecretsAppExceptionID> id;
    };
    // Each status that is neither 9000 nor 61 xx raises. "6A 82 01 02" shows that trailing bytes
    // do not change the reading. Unknown codes, 9001 included, keep their hex but have no id.
    const Case cases[] = {
        {"69 82", "SecretsAppException(code=6982/SecurityStatusNotSatisfied)",
         SecretsAppExceptionID::SecurityStatusNotSatisfied},
        {"6A 82 01 02", "SecretsAppException(code=6a82/NotFound)", SecretsAppExceptionID::NotFound},
        {"63 00", "SecretsAppException(code=6300/VerificationFailed)",
         SecretsAppExceptionID::VerificationFailed},
        {"69 83", "SecretsAppException(code=6983/OperationBlocked)",
         SecretsAppExceptionID::OperationBlocked},
        {"6F 00", "SecretsAppException(code=6f00/UnspecifiedCheckingError)",
         SecretsAppExceptionID::UnspecifiedCheckingError},
        {"6A 83", "SecretsAppException(code=6a83/Unknown SW code)", std::nullopt},
        {"90 01", "SecretsAppException(code=9001/Unknown SW code)", std::nullopt},
    };
    for (const auto& c : cases) {
        // GetCredential for name "a": three data bytes, tag 71, length 01, then 61.
        ScriptedKey key({{"00 B5 00 00 03 71 01 61", c.answer}});
        auto app = key.app();
        try {
            app.get_credential(b("a"));
            ADD_FAILURE() << c.answer;
        } catch (const SecretsAppException& e) {
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(e.context(), "Received error");
            EXPECT_EQ(e.to_id(), c.id);
        }
    }
}

TEST(Exchange, ExceptionFromAnyCode) {
    // The constructor takes the code as hex text. "zz" names no code, and "61ff" has a name even
    // though the exchange treats 61xx as continuation.
    SecretsAppException e("6700", "context");
    EXPECT_EQ(e.to_string(), "WrongLength");
    EXPECT_EQ(e.to_id(), SecretsAppExceptionID::WrongLength);
    EXPECT_EQ(SecretsAppException("zz", "").to_string(), "Unknown SW code");
    EXPECT_EQ(SecretsAppException("61ff", "").to_string(), "MoreDataAvailable");
    // Copies keep their text, also when wrapped as a nested failure.
    try {
        try {
            throw SecretsAppException::from_status_word(0x6982);
        } catch (...) {
            // Caught as the base Error, the outer exception must report its own code, 6a80, and
            // not the nested 6982.
            std::throw_with_nested(SecretsAppException::from_status_word(0x6A80));
        }
    } catch (const Error& outer) {
        EXPECT_STREQ(outer.what(), "SecretsAppException(code=6a80/IncorrectDataParameter)");
    }
}

TEST(Continuation, CollectsEveryPieceInOrder) {
    // Two 61 xx answers of 16 bytes each, then 9000 with 5 bytes. All 37 bytes must be joined in
    // arrival order, with SEND_REMAINING sent after each 61 status.
    std::string first = "61 10" + repeat("01", 16);
    std::string second = "61 05" + repeat("02", 16);
    std::string last = "90 00" + repeat("03", 5);
    ScriptedKey key({{"00 A1 00 00", first}, {SEND_REMAINING, second}, {SEND_REMAINING, last}});
    auto app = key.app();
    SecureBytes data = app.send_receive(Instruction::List);
    EXPECT_TRUE(key.finished());
    Bytes expected = hex(repeat("01", 16) + repeat("02", 16) + repeat("03", 5));
    EXPECT_EQ(data.bytes(), expected);
    // In the expected lines, the "Got RemainingData" note follows only the second answer, and the
    // joined total is logged once at the end.
    EXPECT_EQ(key.lines, (std::vector<std::string>{
                             "Sending Instruction.List (data: 4 bytes)",
                             "Received [6110] (data: 16 bytes)",
                             "Received [6105] (data: 16 bytes)",
                             "Got RemainingData status: [6105]",
                             "Received [9000] (data: 5 bytes)",
                             "Received final data: [9000] (data: 37 bytes)",
                             "TLV-decoding of data failed",
                         }));
}

TEST(Continuation, FailureStatusDiscardsTheData) {
    // Data that came with 61 FF is dropped once a later piece fails. The call throws NotFound, and
    // the script shows no further request.
    ScriptedKey key({{"00 A1 00 00", "61 FF 72 00"}, {SEND_REMAINING, "6A 82 72 00"}});
    auto app = key.app();
    try {
        app.send_receive(Instruction::List);
        ADD_FAILURE();
    } catch (const SecretsAppException& e) {
        EXPECT_STREQ(e.what(), "SecretsAppException(code=6a82/NotFound)");
    }
    EXPECT_TRUE(key.finished());
}

TEST(Continuation, AnyOtherStatusEndsTheLoopAndFails) {
    // A warning status is neither more data nor success: no further request, a failure.
    ScriptedKey key({{"00 A1 00 00", "61 01 AA"}, {SEND_REMAINING, "62 83 BB"}});
    auto app = key.app();
    EXPECT_THROW(app.send_receive(Instruction::List), SecretsAppException);
    EXPECT_TRUE(key.finished());
}

TEST(Continuation, EndlessMoreDataIsCutOff) {
    std::size_t calls = 0;
    // This constructor takes a transport function instead of a device, so the test can answer
    // every request with 61 00 without end.
    SecretsApp app(
        [&](const Bytes&) {
            ++calls;
            return hex("61 00");
        },
        [](const std::string&) {});
    try {
        app.send_receive(Instruction::List);
        ADD_FAILURE();
    } catch (const SecretsAppFormatError& e) {
        EXPECT_STREQ(e.what(),
                     "The secrets app still announced more data after 256 continuation requests");
    }
    // One first request plus the round limit: the loop issues exactly MAX_CONTINUATION_ROUNDS
    // continuation requests and then throws.
    EXPECT_EQ(calls, 1 + MAX_CONTINUATION_ROUNDS);
}

TEST(Continuation, AnswerLargerThanTheCapFails) {
    // At 7000 bytes per answer, the size cap and not the round cap is what ends the loop.
    const std::size_t chunk = 7000;
    std::size_t calls = 0;
    SecretsApp app(
        [&](const Bytes&) {
            ++calls;
            Bytes answer{0x61, 0xFF};
            answer.resize(2 + chunk, 0x55);
            return answer;
        },
        [](const std::string&) {});
    EXPECT_THROW(app.send_receive(Instruction::List), SecretsAppFormatError);
    // The failure comes on the answer whose data pushes the total past MAX_RESPONSE_SIZE. The
    // count is therefore the whole 7000-byte pieces that fit plus that one, and the next line
    // shows the round limit did not stop it.
    EXPECT_EQ(calls, MAX_RESPONSE_SIZE / chunk + 1);
    EXPECT_LT(calls, MAX_CONTINUATION_ROUNDS);

    // Just below the cap still works.
    std::size_t rounds = 0;
    SecretsApp fits(
        [&](const Bytes&) {
            Bytes answer{0x61, 0xFF};
            if (++rounds == 2)
                answer = {0x90, 0x00};
            // Two answers of half the cap each, the second with 9000, add up to exactly
            // MAX_RESPONSE_SIZE, which is still accepted.
            answer.resize(2 + MAX_RESPONSE_SIZE / 2, 0x55);
            return answer;
        },
        [](const std::string&) {});
    EXPECT_EQ(fits.send_receive(Instruction::List).size(), MAX_RESPONSE_SIZE);
}

TEST(Exchange, AnswerShorterThanAStatusWord) {
    // Neither an empty answer nor a single byte holds a two-byte status word, and both must fail
    // as a format error.
    for (const char* answer : {"", "90"}) {
        ScriptedKey key({{"00 04 DE AD", answer}});
        auto app = key.app();
        EXPECT_THROW(app.reset(), SecretsAppFormatError) << answer;
    }
    // The same rule holds for a continuation piece: a one-byte answer after 61 02 makes list()
    // fail.
    ScriptedKey key({{"00 A1 00 00", "61 02 72 00"}, {SEND_REMAINING, "90"}});
    auto app = key.app();
    EXPECT_THROW(app.list(), SecretsAppFormatError);
}

TEST(Exchange, TransportFailuresPassUnchangedAndAreLogged) {
    std::vector<std::string> lines;
    SecretsApp app(
        [](const Bytes&) -> Bytes { throw CtapError(ctap_code::INVALID_LENGTH, "key said no"); },
        [&](const std::string& line) { lines.push_back(line); });
    try {
        app.reset();
        ADD_FAILURE();
    } catch (const CtapError& e) {
        EXPECT_EQ(e.code(), ctap_code::INVALID_LENGTH);
    }
    // The log line carries the exception's message after "Got exception: ".
    EXPECT_EQ(lines.back(), "Got exception: key said no");
}

TEST(Exchange, CorpusWriterSeesTheComposedRequest) {
    ScriptedKey key({{"00 02 00 00 03 71 01 78", "90 00"}});
    auto app = key.app();
    std::vector<std::pair<std::string, Bytes>> corpus;
    // The writer receives the instruction name and the exact bytes composed, which must equal what
    // the key received.
    app.set_corpus_writer([&](const std::string& name, ByteView apdu) {
        corpus.emplace_back(name, Bytes(apdu.begin(), apdu.end()));
    });
    app.delete_credential(b("x"));
    ASSERT_EQ(corpus.size(), 1u);
    EXPECT_EQ(corpus[0].first, "Instruction.Delete");
    EXPECT_EQ(corpus[0].second, key.requests[0]);
}

// Requests that carry a PIN, password or secret log neither it nor its length; the answer of
// GetCredential does not give away the stored password's length either.
TEST(Logging, SecretsAndTheirLengthsStayOut) {
    const std::string pin = "S3cr3tPIN";
    const std::string new_pin = "N3wS3cr3tPIN";
    const std::string password = "pa55word-xyz";
    const std::string secret = "12345678901234567890";
    ScriptedKey key;
    for (int i = 0; i < 5; ++i)
        key.expect("*", "90 00");
    // The sixth answer is a GetCredential record whose 84 piece holds the 12-byte password.
    // Reading it back proves the value arrived even though the log hides it.
    key.expect("*", "90 00 71 01 61 83 03 62 6F 62 84 0C 70 61 35 35 77 6F 72 64 2D 78 79 7A");
    auto app = key.app();

    app.verify_pin_raw(SecureBytes(std::string_view(pin)));
    app.set_pin_raw(SecureBytes(std::string_view(pin)));
    app.change_pin_raw(SecureBytes(std::string_view(pin)), SecureBytes(std::string_view(new_pin)));
    CredentialRegistration registration;
    registration.secret = SecureBytes(std::string_view(secret));
    registration.kind = Kind::Totp;
    registration.password = SecureBytes(std::string_view(password));
    app.register_credential(b("mail"), registration);
    CredentialUpdate update;
    update.password = SecureBytes(std::string_view(password));
    app.update_credential(b("mail"), update);
    auto entry = app.get_credential(b("a"));
    ASSERT_TRUE(entry.password);
    EXPECT_EQ(entry.password->text(), password);
    EXPECT_TRUE(key.finished());

    for (const auto& line : key.lines) {
        for (const auto& value : {pin, new_pin, password, secret})
            EXPECT_EQ(line.find(value), std::string::npos) << line;
        // Requests that carry secrets are logged without a "data:" byte count; GetCredential is
        // exempt from this check.
        if (line.starts_with("Sending Instruction.") &&
            !line.starts_with("Sending Instruction.GetCredential")) {
            EXPECT_EQ(line.find("data:"), std::string::npos) << line;
        }
        // In the dissection, the password piece is logged as its tag alone, while the login piece
        // keeps its length, as "0x83 0x3" below shows.
        if (line.starts_with("0x84")) {
            EXPECT_EQ(line, "0x84");
        }
    }
    auto logged = [&](const std::string& line) {
        return std::find(key.lines.begin(), key.lines.end(), line) != key.lines.end();
    };
    EXPECT_TRUE(logged("Sending Instruction.VerifyPIN"));
    EXPECT_TRUE(logged("Sending Instruction.SetPIN"));
    EXPECT_TRUE(logged("Sending Instruction.ChangePIN"));
    EXPECT_TRUE(logged("Sending Instruction.Put"));
    EXPECT_TRUE(logged("Sending Instruction.UpdateCredential"));
    EXPECT_TRUE(logged("Received [9000]"));
    EXPECT_TRUE(logged("0x83 0x3"));
}

TEST(Logging, DefaultsToTheOtpappLogger) {
    // Without a log function the client still works (the lines go to the library's log).
    SecretsApp app([](const Bytes&) { return hex("90 00"); });
    EXPECT_NO_THROW(app.reset());
}

}  // namespace
