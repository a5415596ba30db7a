// Answers longer than the key hands out at once (status 61xx), continued with SEND REMAINING.
#include <algorithm>

#include <fmt/format.h>

#include "key_fixture.hpp"

using namespace secrets_integration;
using quillbox::qb3::Kind;

namespace {

std::size_t lines_starting(const std::vector<std::string>& log, std::string_view start) {
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const auto& line) { return line.starts_with(start); }));
}

TEST_F(SecretsKeyTest, LongListsArriveWholeAndInOrder) {
    // 100 credentials with long names give a list answer of about 12 kB, which also goes beyond
    // one CTAPHID message; the key sends it 1000 bytes at a time.
    plug({{"max_credentials", 100}, {"response_chunk", 1000}});
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back(fmt::format("credential-{:03}-{}", i, std::string(100, 'x')));
        auto registration = otp(i % 2 ? Kind::Hotp : Kind::Totp, "12345678901234567890");
        registration.touch_button_required = i % 3 == 0;
        app().register_credential(bytes(names.back()), registration);
    }
    // The key is full.
    EXPECT_EQ(
        refusal_of([&] { app().register_credential(bytes("one more"), otp(Kind::Totp, "x")); }),
        "SecretsAppException(code=6a84/NotEnoughMemory)");

    reopen();
    const auto items = app().list_with_properties();
    ASSERT_EQ(items.size(), 100u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(to_string(items[i].label), names[i]);
        EXPECT_EQ(items[i].kind, i % 2 ? Kind::Hotp : Kind::Totp);
        EXPECT_EQ(items[i].properties.touch_required, i % 3 == 0);
    }
    // Each entry is 2 + 1 + 115 + 1 = 119 bytes: 11900 bytes in 12 answers.
    EXPECT_EQ(lines_starting(log(), "Received [61"), 11u);
    EXPECT_EQ(lines_starting(log(), "Got RemainingData status: [61"), 10u);
    EXPECT_EQ(lines_starting(log(), "Received final data: [9000] (data: 11900 bytes)"), 1u);

    // The plain list and the extended one are continued the same way.
    EXPECT_EQ(app().list().size(), 100u);
    EXPECT_EQ(app().list_extended().size(), 100u);
}

TEST_F(SecretsKeyTest, SmallChunksContinueEveryKindOfAnswer) {
    // An answer of a few bytes at a time: SELECT, a password-safe entry and a code all continue.
    plug({{"response_chunk", 3}, {"pin", "1234"}});
    qb3::CredentialRegistration entry;
    entry.login = bytes(std::string(200, 'l'));
    entry.password = SecureBytes(std::string(120, 'p'));
    entry.metadata = bytes("a comment");
    app().register_credential(bytes("mail"), entry);
    app().register_credential(bytes("totp"), otp(Kind::Totp, "12345678901234567890", 8));

    EXPECT_EQ(app().select().pin_attempt_counter, 8u);
    const auto read = app().get_credential(bytes("mail"));
    EXPECT_EQ(read.login, entry.login);
    EXPECT_EQ(read.password, entry.password);
    EXPECT_EQ(read.metadata, entry.metadata);
    EXPECT_EQ(to_string(app().calculate(bytes("totp"), 59 / 30).view()), "94287082");
    EXPECT_EQ(labels(), (std::vector<std::string>{"mail", "totp"}));
}

TEST_F(SecretsKeyTest, SendRemainingWithNothingLeftIsRefused) {
    plug({{"response_chunk", 10}});
    for (int i = 0; i < 5; ++i)
        app().register_credential(bytes(fmt::format("name-{}", i)), otp(Kind::Totp, "secret"));
    // The client fetches every answer whole, so after an exchange nothing is left to send.
    EXPECT_EQ(labels().size(), 5u);
    EXPECT_EQ(refusal_of([&] { app().send_receive(qb3::Instruction::SendRemaining); }),
              "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)");
}

}  // namespace
