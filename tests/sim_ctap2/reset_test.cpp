// authenticatorReset: the touch, the window after power-up, and what a reset forgets.
#include <gtest/gtest.h>

#include "platform.hpp"
#include "sim/core/ctap2/ctap2_applet.hpp"

namespace {

using namespace test_platform;
using std::chrono::milliseconds;
using TouchOutcome = quillbox::sim::TouchOutcome;

// One reset attempt: the key's uptime and touch outcome, the status expected, and how many touches
// the key should be asked for.
struct ResetCase {
    const char* name;
    milliseconds uptime;
    TouchOutcome touch;
    std::uint8_t status;
    int touches_asked;
};

// Up to 10 000 ms after power-up, a reset asks for a touch and the touch outcome decides the
// status. At 10 001 ms the reset is refused with NOT_ALLOWED before any touch is asked.
TEST(Reset, NeedsATouchSoonAfterPowerUp) {
    const ResetCase cases[] = {
        {"RightAfterPlugging", milliseconds(0), TouchOutcome::given, ctap::OK, 1},
        {"AtTenSeconds", milliseconds(10'000), TouchOutcome::given, ctap::OK, 1},
        {"JustPastTenSeconds", milliseconds(10'001), TouchOutcome::given, ctap::NOT_ALLOWED, 0},
        {"AnHourLater", milliseconds(3'600'000), TouchOutcome::given, ctap::NOT_ALLOWED, 0},
        {"TouchRefused", milliseconds(2'000), TouchOutcome::refused, ctap::OPERATION_DENIED, 1},
        {"TouchNeverCame", milliseconds(2'000), TouchOutcome::timed_out, ctap::USER_ACTION_TIMEOUT,
         1},
    };
    for (const ResetCase& reset : cases) {
        SCOPED_TRACE(reset.name);
        // Each case gets a fresh key with 5 retries configured, so a wipe shows as the PIN gone
        // and the count back at 8.
        TestKey authenticator({{"pin", "1234"}, {"pin_retries", 5}});
        authenticator.key.up = reset.uptime;
        authenticator.key.touch = reset.touch;

        EXPECT_EQ(authenticator.client.reset(), reset.status);
        EXPECT_EQ(authenticator.key.touches_asked, reset.touches_asked);
        const bool wiped = reset.status == ctap::OK;
        EXPECT_EQ(pin_reported_set(authenticator.client), !wiped);
        EXPECT_EQ(authenticator.client.retries().first, wiped ? 8u : 5u);
    }
}

// Three wrong PINs leave 5 of 8 retries and set powerCycleState. A reset clears both of these and
// the PIN, so asking for a token gives PIN_NOT_SET until a new PIN is set.
TEST(Reset, ForgetsABlockedPinAndTheMismatchCount) {
    TestKey authenticator(nlohmann::json{{"pin", "1234"}});
    Client& client = authenticator.client;
    for (int i = 0; i < 3; ++i)
        client.get_token(2, "0000");
    ASSERT_EQ(client.retries(), std::make_pair(std::uint64_t{5}, true));

    ASSERT_EQ(client.reset(), ctap::OK);
    EXPECT_EQ(client.retries(), std::make_pair(std::uint64_t{8}, false));
    EXPECT_EQ(client.get_token(2, "1234").status, ctap::PIN_NOT_SET);
    ASSERT_EQ(client.set_pin(1, "4321"), ctap::OK);
    EXPECT_EQ(client.get_token(1, "4321").status, ctap::OK);
}

}  // namespace
