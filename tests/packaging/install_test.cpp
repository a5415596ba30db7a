/*
 * Installs the build tree with `cmake --install` into a temporary prefix once per suite, then
 * checks the installed layout, the executable bits, the version output, the man page as shown by
 * man, and that desktop-file-validate and appstreamcli accept the desktop entry and metainfo. The
 * install result is kept in static members and checked in each test's SetUp, so every test fails
 * with the install output. A separate test reads the udev rules and the metainfo template from the
 * source tree and matches the USB identities they name against the device layer's vendor and
 * product constants.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cli/run_process.hpp"
#include "quillbox/cantrel/base.hpp"
#include "quillbox/settings.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillbox::cantrel::detail;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A default-constructed Settings supplies the application id, which names the desktop entry, the
// metainfo and the icons.
std::string desktop_id() {
    return quillbox::Settings{}.desktop_file_name;
}

// The value of `key` in a desktop entry.
std::string entry_value(const std::string& entry, const std::string& key) {
    // The key must start the text or follow a newline, and the value runs to the end of that line.
    // The first match wins, and a missing key gives "". For example, "Exec=quillbox-app %U" gives
    // "quillbox-app %U". The key is inserted into the pattern as it stands.
    std::smatch match;
    const std::regex line("(^|\n)" + key + "=([^\n]*)");
    return std::regex_search(entry, match, line) ? match[2].str() : std::string();
}

// Four lower-case, zero-padded hex digits, which is the form the udev rules use, for example
// 0x1a2b gives "1a2b".
std::string hex(std::uint16_t id) {
    return fmt::format("{:04x}", id);
}

// Installs the build into a fresh prefix once for all tests of the suite.
class InstallTree : public testing::Test {
  protected:
    // Runs once before the first test of the suite. The folder is created here and deleted in
    // TearDownTestSuite, so prefix() is only valid between the two calls.
    static void SetUpTestSuite() {
        folder_ = new test_support::TempFolder;
        install_ = cli_test::run_process(
            QUILLBOX_CMAKE, {"--install", QUILLBOX_BINARY_DIR, "--prefix", prefix().string()});
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    // A failed install stops each test before its body, with cmake's output attached.
    void SetUp() override { ASSERT_EQ(install_.status, 0) << install_.out << install_.err; }

    static fs::path prefix() { return folder_->path() / "usr"; }

    static test_support::TempFolder* folder_;
    static cli_test::Result install_;
};

test_support::TempFolder* InstallTree::folder_ = nullptr;
cli_test::Result InstallTree::install_;

TEST_F(InstallTree, LaysOutTheProgramsAndWhatTheDesktopFindsThem) {
    const std::string id = desktop_id();
    std::vector<std::string> expected = {
        "bin/quillbox-app",
        "bin/quillbox",
        "bin/quillbox-sim",
        "libexec/quillbox/quillbox-qr-reader",
        "share/applications/" + id + ".desktop",
        "share/metainfo/" + id + ".metainfo.xml",
        "share/icons/hicolor/scalable/apps/" + id + ".svg",
        "lib/udev/rules.d/70-quillbox.rules",
        "share/man/man1/quillbox.1.gz",
        "share/bash-completion/completions/quillbox",
    };
    // One PNG per listed size, for example 48 gives "share/icons/hicolor/48x48/apps/<id>.png".
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        expected.push_back(fmt::format("share/icons/hicolor/{0}x{0}/apps/{1}.png", size, id));
    for (const auto& file : expected)
        EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
    for (const char* program : {"bin/quillbox-app", "bin/quillbox", "bin/quillbox-sim",
                                "libexec/quillbox/quillbox-qr-reader"})
        EXPECT_NE(fs::status(prefix() / program).permissions() & fs::perms::owner_exec,
                  fs::perms::none)
            << program;

    const auto version = cli_test::run_process((prefix() / "bin/quillbox").string(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("quillbox ") + QUILLBOX_VERSION + "\n");
    // man -l reads the compressed local file. MANPAGER=cat writes the page straight to stdout and
    // MANWIDTH fixes the line width, so the checks below see plain text.
    const auto man = cli_test::run_process(
        "/usr/bin/man", {"-l", (prefix() / "share/man/man1/quillbox.1.gz").string()},
        {{"MANPAGER", "cat"}, {"MANWIDTH", "100"}});
    EXPECT_EQ(man.status, 0) << man.err;
    // rfind with position 0 only matches at the very start, so the output must begin with the
    // "QUILLBOX(1)" header.
    EXPECT_EQ(man.out.rfind("QUILLBOX(1)", 0), 0u) << man.out;
    EXPECT_NE(man.out.find("\nCOMMANDS\n"), std::string::npos) << man.out;
}

// The validators of the desktop and of software centres accept the entry and the metainfo, which
// name the application by the identifier it gives itself, the icon installed under that name and
// an installed program.
TEST_F(InstallTree, DesktopEntryAndMetainfoPassTheirValidators) {
    const std::string id = desktop_id();
    const fs::path entry = prefix() / "share/applications" / (id + ".desktop");
    const fs::path metainfo = prefix() / "share/metainfo" / (id + ".metainfo.xml");

    const auto desktop_check =
        cli_test::run_process("/usr/bin/desktop-file-validate", {entry.string()});
    EXPECT_EQ(desktop_check.status, 0);
    EXPECT_EQ(desktop_check.out + desktop_check.err, "");  // not even a hint
    const auto metainfo_check =
        cli_test::run_process("/usr/bin/appstreamcli", {"validate", "--no-net", metainfo.string()});
    EXPECT_EQ(metainfo_check.status, 0) << metainfo_check.out << metainfo_check.err;
    // appstreamcli marks warnings with "W:". None may appear, although other output is allowed.
    EXPECT_EQ(metainfo_check.out.find("W:"), std::string::npos) << metainfo_check.out;

    const std::string text = read(entry);
    EXPECT_EQ(entry_value(text, "Icon"), id);
    const std::string exec = entry_value(text, "Exec");
    // The text before the first space is the program name. Without a space, find returns npos and
    // the whole value is taken. "quillbox-app %U" must therefore name bin/quillbox-app.
    EXPECT_TRUE(fs::is_regular_file(prefix() / "bin" / exec.substr(0, exec.find(' ')))) << exec;

    const std::string xml = read(metainfo);
    EXPECT_NE(xml.find("<id>" + id + "</id>"), std::string::npos);
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"),
              std::string::npos);
    // Every screenshot it names is one of the documentation's.
    const std::regex image("<image>[^<]*/([^/<]+)</image>");
    int screenshots = 0;
    for (std::sregex_iterator it(xml.begin(), xml.end(), image), end; it != end;
         ++it, ++screenshots)
        EXPECT_TRUE(fs::is_regular_file(fs::path(QUILLBOX_SOURCE_DIR) / "docs" / (*it)[1].str()))
            << (*it)[1];
    EXPECT_GT(screenshots, 0);
}

// Every USB identity the device layer opens is given to the user of the seat: the HID devices of
// the firmware and the LPC55 bootloader, the serial ports of the nRF52 bootloaders. The metainfo
// names them all, so that software centres offer the application for the keys.
TEST(UdevRules, OpenEveryModeOfEveryKeyToTheSeatsUser) {
    const std::string rules = read(fs::path(QUILLBOX_SOURCE_DIR) / "packaging/70-quillbox.rules");
    std::map<std::string, std::set<std::string>> opened;  // subsystem -> products
    // Each rule line must name a subsystem, a four-digit lower-case vendor, a '|'-separated
    // product list and the uaccess tag. regex_search allows other text around the match. The
    // ASSERT stops at the first line that does not fit.
    const std::regex rule(
        "SUBSYSTEM==\"([a-z]+)\", ATTRS\\{idVendor\\}==\"([0-9a-f]{4})\", "
        "ATTRS\\{idProduct\\}==\"([0-9a-f|]+)\", TAG\\+=\"uaccess\"");
    std::istringstream lines(rules);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, rule)) << line;
        EXPECT_EQ(match[2].str(), hex(VID_QUILLBOX));
        std::istringstream products(match[3].str());
        // Splits the product list on '|', so "abcd|ef01" adds two products under the line's
        // subsystem.
        for (std::string product; std::getline(products, product, '|');)
            opened[match[1].str()].insert(product);
    }
    const std::map<std::string, std::set<std::string>> expected = {
        {"hidraw", {hex(PID_QB3_DEVICE), hex(PID_QB3_LPC55_BOOTLOADER), hex(PID_QBPK_DEVICE)}},
        {"tty", {hex(PID_QB3_NRF52_BOOTLOADER), hex(PID_QBPK_BOOTLOADER)}},
    };
    // The maps must be equal, so any extra or missing product, or a product under the wrong
    // subsystem, fails.
    EXPECT_EQ(opened, expected);

    const std::string metainfo =
        read(fs::path(QUILLBOX_SOURCE_DIR) / "packaging/quillbox-app.metainfo.xml.in");
    for (std::uint16_t product : {PID_QB3_DEVICE, PID_QB3_LPC55_BOOTLOADER,
                                  PID_QB3_NRF52_BOOTLOADER, PID_QBPK_DEVICE, PID_QBPK_BOOTLOADER})
        EXPECT_NE(metainfo.find(fmt::format("<modalias>usb:v{:04X}p{:04X}d*</modalias>",
                                            VID_QUILLBOX, product)),
                  std::string::npos)
            << hex(product);
}

}  // namespace
