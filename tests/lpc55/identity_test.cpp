// The maker's LPC55 identity on disk, and keys whose ROM trusts another identity or none.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/errors.hpp"
#include "rom_fixture.hpp"
#include "sim/core/lpc55_rom/image_receiver.hpp"

using namespace quillbox;
using namespace lpc55_test;
namespace fs = std::filesystem;

namespace {

class TemporaryFolder {
  public:
    // `mkdtemp` rewrites the XXXXXX in the buffer it is given, which is why it gets the string's
    // mutable `data()`.
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "lpc55-identity-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    // Deletes the folder together with everything the test wrote into it.
    ~TemporaryFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The result of `stat` is not checked. On failure, `info` stays zeroed, so the mode reads 0 and
// any 0600 expectation fails.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(Lpc55Identity, SavesAndLoadsItsKeys) {
    TemporaryFolder folder;
    const auto where = folder.path() / "lpc55";
    // The shared identity comes from `generate(3, 1)`. Each file named in the loop must be
    // readable and writable by its owner only (0600). With three roots, numbered 0–2, there is no
    // root-3 file.
    identity().save(where);
    for (const char* secret : {"kek.hex", "root-0.pem", "root-2.pem", "signer.pem"})
        EXPECT_EQ(mode_of(where / secret), 0600u) << secret;
    EXPECT_TRUE(fs::exists(where / "root-1.der"));
    EXPECT_FALSE(fs::exists(where / "root-3.pem"));

    auto loaded = sim::maker::Lpc55Identity::load(where);
    EXPECT_EQ(loaded.kek(), identity().kek());
    EXPECT_EQ(loaded.rkth(), identity().rkth());
    // Signing root 1 is the second argument of `generate(3, 1)`, and it survives a save and load.
    EXPECT_EQ(loaded.signing_root(), 1u);
    EXPECT_EQ(loaded.certificate_chain(), identity().certificate_chain());
    // Images of the loaded identity are the maker's.
    ScopedSettings scoped(trusting_settings());
    sim::maker::Sb2ImageOptions options;
    options.version = Version(2, 0, 0);
    options.payload_size = 100;
    // The trusting settings installed just above are what lead the parser to mark the image as
    // signed.
    auto metadata =
        cantrel::parse_firmware_image_lpc55(sim::maker::write_sb2_image(loaded, options));
    EXPECT_TRUE(metadata.signed_by_quillbox);

    // A corrupt kek.hex must raise `ValueError`. A folder that does not exist must raise the base
    // `Error`.
    std::ofstream(where / "kek.hex") << "not hex\n";
    EXPECT_THROW(sim::maker::Lpc55Identity::load(where), ValueError);
    EXPECT_THROW(sim::maker::Lpc55Identity::load(folder.path() / "missing"), Error);
}

TEST(Lpc55Identity, RefusesImpossibleRootSets) {
    // Root counts of 0 and 5 are refused. With 2 roots, signing root index 2 is past the last one.
    EXPECT_THROW(sim::maker::Lpc55Identity::generate(0), ValueError);
    EXPECT_THROW(sim::maker::Lpc55Identity::generate(5), ValueError);
    EXPECT_THROW(sim::maker::Lpc55Identity::generate(2, 2), ValueError);
    EXPECT_EQ(sim::maker::sb2_fault_from_str("bad-hmac"), sim::maker::Sb2Fault::BadHmac);
    EXPECT_THROW(sim::maker::sb2_fault_from_str("bad"), ValueError);
}

class UnprovisionedRom : public RomFixture {
    // An empty ROM description provisions no key material. Every image is then refused with status
    // 10112, Key Not Found.
    void customise(sim::KeyDescription& description) override {
        description.lpc55_rom = nlohmann::json::object();
    }
};

TEST_F(UnprovisionedRom, RefusesEveryImage) {
    auto bootloader = enter_bootloader();
    ASSERT_NE(bootloader, nullptr);
    cantrel::BootloaderScope scope(*bootloader);
    EXPECT_EQ(
        failure_text<CantrelException>([&] { bootloader->update(image(Version(1, 9, 0), 2048)); }),
        "Firmware update failed with status 10112 (0x2780) ROM Loader: Key Not Found.");
}

TEST(RomOptions, ScenarioMembersAreChecked) {
    EXPECT_EQ(sim::Lpc55RomOptions::from_json({{"max_packet_size", 32}}).max_packet_size, 32u);
    // A two-digit kek is refused, and so is the misspelled member "kekk", even when its value is
    // 64 hex digits.
    EXPECT_THROW(sim::Lpc55RomOptions::from_json({{"kek", "00"}}), ValueError);
    EXPECT_THROW(sim::Lpc55RomOptions::from_json({{"kekk", std::string(64, '0')}}), ValueError);
}

}  // namespace

namespace {

// The ROM's own reading of damaged images: a status for every one, never a crash.
TEST(RomImageReceiver, RefusesDamagedImagesWithAStatus) {
    // The receiver is given the same kek and rkth as the identity that writes the images, so an
    // undamaged image must pass.
    sim::Lpc55RomOptions options;
    options.kek = identity().kek();
    options.rkth = identity().rkth();
    auto data = image(Version(1, 0, 0), 1500);
    // Feeds the bytes in 56-byte chunks. The first nonzero status from `take` ends the feed early;
    // if there is none, `finish` gives the verdict.
    auto verdict = [&](const Bytes& bytes) {
        sim::RomImageReceiver receiver(options, static_cast<std::uint32_t>(bytes.size()));
        for (std::size_t at = 0; at < bytes.size(); at += 56) {
            auto chunk = ByteView(bytes).subspan(at, std::min<std::size_t>(56, bytes.size() - at));
            if (auto refused = receiver.take(chunk))
                return *refused;
        }
        return receiver.finish();
    };
    EXPECT_EQ(verdict(data), 0u);
    int accepted = 0;
    // Flips one byte out of every 17 (XOR 0x5A), one at a time. Fewer than four of these damaged
    // copies may still be accepted.
    for (std::size_t at = 0; at < data.size(); at += 17) {
        auto damaged = data;
        damaged[at] ^= 0x5A;
        accepted += verdict(damaged) == 0 ? 1 : 0;
    }
    EXPECT_LT(accepted, 4);
    // Every truncated copy, cut at 1, 38, 75 and so on, must end with a nonzero status.
    for (std::size_t cut = 1; cut < data.size(); cut += 37)
        EXPECT_NE(verdict(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut))),
                  0u);
}

}  // namespace
