// Codes of credentials stored with `quillbox secrets add` against the simulator daemon, checked
// with oathtool, an implementation of HOTP and TOTP that shares nothing with ours: neither the
// Base32 reading, nor the request, nor the key's computation.
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "daemon_fixture.hpp"

using namespace secrets_daemon;

namespace {

bool oathtool_available() {
    return std::system("oathtool --version >/dev/null 2>&1") == 0;
}

// oathtool's lines for `arguments`.
std::vector<std::string> oathtool(const std::vector<std::string>& arguments) {
    const Result result = cli_test::run_process("/usr/bin/env", [&] {
        std::vector<std::string> all = {"oathtool"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }());
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream split(result.out);
    for (std::string line; std::getline(split, line);)
        lines.push_back(line);
    return lines;
}

// Secrets of several lengths (the 20 bytes of SHA1, 32 of SHA256, one beyond a 64-byte block)
// in canonical Base32, and the same text as people type it.
struct Secret {
    std::string base32;
    std::string typed;
};
const Secret SECRETS[] = {
    {"JBSWY3DPEHPK3PXP", "jbsw y3dp ehpk 3pxp"},
    {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "gezd-gnbv-gy3t-qojq-gezd-gnbv-gy3t-qojq"},
    {"A4EASCQLBQGQ4DYQCEJBGFAVCYLRQGI2DMOB2HQ7EAQSEIZEEUTCOKBJFIVSYLJOF4YDCMRTGQ2TMNZYHE5DWPB5HY7UA"
     "QKCINCEKRSHJBEUUS2M",
     "a4eascqlbqgq4dyqcejbgfavcylrqgi2dmob2hq7eaqseizeeutcokbjfivsyljof4ydcmrtgq2tmnzyhe5dwpb5hy7ua"
     "qkcincekrshjbeuus2m"},
};

TEST_F(DaemonTest, TotpCodesAgreeWithOathtool) {
    if (!oathtool_available())
        GTEST_SKIP() << "oathtool is not installed";
    start({{{"id", "qb3"}}});
    struct Variant {
        const char* suffix;
        const char* digits;
        const char* algorithm;
    };
    const Variant variants[] = {{"-6", "6", "SHA1"}, {"-8", "8", "SHA1"}, {"-256", "8", "SHA256"}};
    const std::uint64_t times[] = {59,          1111111109,
                                   1234567890,  2000000000,
                                   20000000000, static_cast<std::uint64_t>(std::time(nullptr))};

    for (std::size_t s = 0; s < std::size(SECRETS); ++s) {
        for (const auto& v : variants) {
            const std::string name = "totp" + std::to_string(s) + v.suffix;
            ok({"secrets", "add", name, "--totp", "-", "--digits", v.digits, "--algorithm",
                v.algorithm},
               SECRETS[s].typed + "\n");
            for (std::uint64_t time : times) {
                SCOPED_TRACE(name + " at " + std::to_string(time));
                const auto expected =
                    oathtool({std::string("--totp=") + v.algorithm, "--base32", "-d", v.digits,
                              "-N", "@" + std::to_string(time), SECRETS[s].base32});
                ASSERT_EQ(expected.size(), 1u);
                EXPECT_EQ(ok({"secrets", "code", name, "--time", std::to_string(time)}),
                          expected[0] + "\n");
            }
        }
    }

    // Without --time the key's code is the one of the clock's current window.
    const auto code = nlohmann::json::parse(ok({"--json", "secrets", "code", "totp0-6"}));
    const std::uint64_t window = code["valid_from"];
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_LE(window, now);
    EXPECT_GT(window + 30, now - 5);
    const auto expected =
        oathtool({"--totp", "--base32", "-N", "@" + std::to_string(window), SECRETS[0].base32});
    EXPECT_EQ(code["code"], expected.at(0));
}

TEST_F(DaemonTest, HotpCodesAgreeWithOathtool) {
    if (!oathtool_available())
        GTEST_SKIP() << "oathtool is not installed";
    start({{{"id", "qb3"}}});
    constexpr int WINDOW = 8;
    const char* starts[] = {"0", "1000", "4294967292"};  // the last one runs past 32 bits
    for (std::size_t s = 0; s < std::size(SECRETS); ++s) {
        for (const char* text : starts) {
            const std::string name = "hotp" + std::to_string(s) + "-" + std::string(text);
            ok({"secrets", "add", name, "--hotp", "--counter", text, "--digits", "8"},
               SECRETS[s].typed + "\n");
            const auto expected = oathtool({"--hotp", "--base32", "-d", "8", "-c", text, "-w",
                                            std::to_string(WINDOW - 1), SECRETS[s].base32});
            ASSERT_EQ(expected.size(), static_cast<std::size_t>(WINDOW));
            for (int i = 0; i < WINDOW; ++i) {
                SCOPED_TRACE(name + " code " + std::to_string(i));
                // The counter lives on the key: each run of the companion takes the next code.
                EXPECT_EQ(ok({"secrets", "code", name}),
                          expected[static_cast<std::size_t>(i)] + "\n");
            }
        }
    }
}

}  // namespace
