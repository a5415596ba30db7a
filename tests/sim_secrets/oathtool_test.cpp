// Codes cross-checked with oathtool, an independent implementation, over secrets of many lengths
// (shorter and longer than the hash's block), both hashes and every digit count.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "secrets_driver.hpp"

using namespace quillbox;
using namespace quillbox::sim::testing;

namespace {

// Runs the command through a shell and collects its standard output line by line, with trailing CR
// and LF removed; returns an empty list if popen fails.
std::vector<std::string> run_lines(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::vector<std::string> lines;
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The test is skipped instead of failed when this command does not exit with 0.
bool oathtool_available() {
    return std::system("oathtool --version >/dev/null 2>&1") == 0;
}

// Deterministic bytes that wrap modulo 256: for seed 1 the secret starts 20 27 2e.
Bytes test_secret(std::size_t length, std::uint8_t seed) {
    Bytes secret(length);
    for (std::size_t i = 0; i < length; ++i)
        secret[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
    return secret;
}

// oathtool prints WINDOW + 1 codes for -w WINDOW, starting at the given counter or time.
constexpr int WINDOW = 15;

TEST(Oathtool, HotpAndTotpAgree) {
    if (!oathtool_available())
        GTEST_SKIP() << "oathtool is not installed";
    std::uint8_t seed = 0;
    // 64 bytes is the SHA-1 and SHA-256 block size, so 65 and 100 cover secrets longer than a
    // block.
    for (std::size_t length : {1u, 10u, 20u, 32u, 64u, 65u, 100u}) {
        for (std::uint8_t digits : {6, 7, 8}) {
            // The seed grows with each of the 21 combinations, so each one gets its own secret,
            // first counter and time step.
            const Bytes secret = test_secret(length, ++seed);
            SCOPED_TRACE(::testing::Message()
                         << "secret of " << length << " bytes, " << int(digits) << " digits");
            SecretsDriver key;
            const std::uint32_t first = 1000u * seed;
            ASSERT_EQ(key.put("hotp", HOTP_SHA1, secret, digits, 0, first), 0x9000);
            ASSERT_EQ(key.put("totp1", TOTP_SHA1, secret, digits), 0x9000);
            ASSERT_EQ(key.put("totp256", TOTP_SHA256, secret, digits), 0x9000);

            const std::string common =
                " -d " + std::to_string(digits) + " -w " + std::to_string(WINDOW) + " ";
            const auto hotp =
                run_lines("oathtool --hotp -c " + std::to_string(first) + common + to_hex(secret));
            // The key gets the step number as its challenge, while oathtool gets seconds, hence
            // step * 30.
            const std::uint64_t step = 40000000ull + seed;
            const std::string now = " -N @" + std::to_string(step * 30);
            const auto sha1 = run_lines("oathtool --totp=sha1" + now + common + to_hex(secret));
            const auto sha256 = run_lines("oathtool --totp=sha256" + now + common + to_hex(secret));
            ASSERT_EQ(hotp.size(), WINDOW + 1u);
            ASSERT_EQ(sha1.size(), WINDOW + 1u);
            ASSERT_EQ(sha256.size(), WINDOW + 1u);
            for (int i = 0; i <= WINDOW; ++i) {
                // Each HOTP calculation advances the key's own counter by one, in step with line i
                // of oathtool's window; TOTP instead gets step + i directly.
                EXPECT_EQ(SecretsDriver::code(key.calculate("hotp")), hotp[i]);
                EXPECT_EQ(SecretsDriver::code(key.calculate("totp1", step + i)), sha1[i]);
                EXPECT_EQ(SecretsDriver::code(key.calculate("totp256", step + i)), sha256[i]);
            }
        }
    }
}

}  // namespace
