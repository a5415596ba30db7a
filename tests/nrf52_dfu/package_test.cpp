// Reading DFU packages made by the test maker, good and bad: size, hash, signature and who
// signed it, against the maker's keys.
#include <gmock/gmock.h>
#include <zip.h>

#include <list>
#include <map>

#include <openssl/sha.h>

#include "cantrel/bootloader/nrf52_upload/dfu/dfu-cc.pb.h"
#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/image.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/util/zip_reader.hpp"
#include "sim/maker/nrf52/dfu_package_writer.hpp"

using namespace quillbox;
using namespace quillbox::sim::maker::nrf52;
using cantrel::parse_firmware_image_nrf52;
using cantrel::nrf52::Image;

namespace {

// Keys are generated once per test process, on first use, and shared by every test, which avoids
// regenerating key pairs for each package.
const SigningKeys& maker_keys() {
    static const auto keys = SigningKeys::generate();
    return keys;
}

// Converts the maker's keys that are listed for a model into the name, official flag and public
// DER that the package parser checks signatures against.
std::vector<SignatureKey> listed_keys(Model model) {
    std::vector<SignatureKey> keys;
    for (const auto& key : maker_keys().listed(model))
        keys.push_back({key.name, key.official, key.der});
    return keys;
}

Bytes make(DfuPackageContents contents) {
    return make_dfu_package(maker_keys(), contents);
}

std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "(no failure)";
}

// The package with some members replaced (an absent value removes the member).
Bytes repack(ByteView package, const std::map<std::string, std::optional<Bytes>>& changes) {
    util::ZipReader reader(package);
    std::map<std::string, Bytes> members;
    // Only these three members are carried over; any other member of the original is dropped.
    for (const char* name : {"manifest.json", "firmware.dat", "firmware.bin"})
        if (auto data = reader.read(name))
            members[name] = *data;
    // Changes are applied after copying, so a change can replace a member, add a new one, or
    // remove one that exists.
    for (const auto& [name, data] : changes) {
        if (data)
            members[name] = *data;
        else
            members.erase(name);
    }
    zip_error_t error;
    zip_error_init(&error);
    // The archive is written into an empty in-memory buffer source, and ZIP_TRUNCATE starts it
    // with no entries.
    auto* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    auto* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    // Keeps the source alive past zip_close, which would otherwise free it, so the finished
    // archive can be read back from it.
    zip_source_keep(source);
    for (const auto& [name, data] : members)
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, data.data(), data.size(), 0),
                     0);
    zip_close(archive);
    zip_stat_t stat;
    // After zip_close the source holds the complete archive, so its size is what has to be read
    // back.
    zip_source_stat(source, &stat);
    Bytes out(stat.size);
    zip_source_open(source);
    zip_source_read(source, out.data(), out.size());
    zip_source_close(source);
    zip_source_free(source);
    zip_error_fini(&error);
    return out;
}

// The package with its init packet edited.
template <class Edit>
Bytes with_packet(ByteView package, Edit edit) {
    auto dat = *util::ZipReader(package).read("firmware.dat");
    dfu::Packet packet;
    // Checked with EXPECT rather than ASSERT, because ASSERT cannot be used in a function that
    // returns a value; a parse failure marks the test failed but still builds a package.
    EXPECT_TRUE(packet.ParseFromArray(dat.data(), static_cast<int>(dat.size())));
    edit(packet);
    std::string out;
    packet.SerializeToString(&out);
    return repack(package, {{"firmware.dat", to_bytes(out)}});
}

TEST(DfuPackage, TellsWhichKeySignedIt) {
    struct Case {
        Signer signer;
        std::optional<PackageFault> fault;
        std::optional<std::string> signed_by;
        bool official;
    };
    const std::vector<Case> cases{
        {Signer::Official, std::nullopt, "Quillbox", true},
        {Signer::Test, std::nullopt, "Quillbox Test", false},
        {Signer::Official, PackageFault::UnlistedSigner, "unknown", false},
        {Signer::Official, PackageFault::Unsigned, std::nullopt, false},
    };
    for (auto model : {Model::QB3, Model::QBPK}) {
        for (const auto& c : cases) {
            auto metadata = parse_firmware_image_nrf52(
                make({model, Version(1, 3, 0), 5000, c.signer, c.fault}), listed_keys(model));
            EXPECT_EQ(metadata.signed_by, c.signed_by);
            EXPECT_EQ(metadata.signed_by_quillbox, c.official);
            EXPECT_EQ(metadata.version, Version(1, 3, 0));
            EXPECT_FALSE(metadata.version.complete());
        }
    }
    // The other model's keys do not vouch for a package.
    auto other = parse_firmware_image_nrf52(make({.model = Model::QB3}), listed_keys(Model::QBPK));
    EXPECT_EQ(other.signed_by, "unknown");
}

TEST(DfuPackage, CarriesTheVersionPacked) {
    auto package = make({.model = Model::QB3, .version = Version(1, 18, 3), .firmware_size = 100});
    // With no keys, parsing still succeeds: the image reports that it is signed, and the version
    // is unpacked from fw_version.
    auto image = Image::parse(package, {});
    // 1 << 22 | 18 << 6 | 3: the bytes 00 40 04 83.
    EXPECT_EQ(image.init_packet.init_command().fw_version(), 0x00400483u);
    EXPECT_EQ(parse_firmware_image_nrf52(package, {}).version, Version(1, 18, 3));
    EXPECT_EQ(image.firmware_bin.size(), 100u);
    EXPECT_TRUE(image.is_signed);
}

TEST(DfuPackage, RefusesBadPackages) {
    struct Case {
        std::string name;
        Bytes package;
        std::string failure;
    };
    // The default package is the good one; natural is its firmware's SHA-256 in the byte order
    // SHA256 writes it.
    auto good = make({});
    std::array<std::uint8_t, 32> natural;
    auto firmware = *util::ZipReader(good).read("firmware.bin");
    SHA256(firmware.data(), firmware.size(), natural.data());
    const std::vector<Case> cases{
        {"wrong hash", make({.fault = PackageFault::WrongHash}), "Invalid hash for firmware image"},
        {"wrong size", make({.fault = PackageFault::WrongSize}), "Invalid app size"},
        {"undecodable", make({.fault = PackageFault::UndecodableInitPacket}),
         "The init packet cannot be decoded"},
        {"missing member", make({.fault = PackageFault::MissingMember}),
         "Missing firmware.bin in firmware package"},
        {"hash in natural order",
         with_packet(good,
                     [&](dfu::Packet& p) {
                         // The good package's hash is accepted, so storing the digest in SHA256's
                         // own order, which is refused, shows the package does not keep it in that
                         // order.
                         p.mutable_signed_command()
                             ->mutable_command()
                             ->mutable_init()
                             ->mutable_hash()
                             ->set_hash(std::string(natural.begin(), natural.end()));
                     }),
         "Invalid hash for firmware image"},
        {"short signature",
         with_packet(
             good,
             [](dfu::Packet& p) { p.mutable_signed_command()->mutable_signature()->resize(63); }),
         "Invalid signature length: 63 bytes instead of 64"},
        {"no manifest", repack(good, {{"manifest.json", std::nullopt}}),
         "Missing manifest.json in firmware package"},
        {"no application", repack(good, {{"manifest.json", to_bytes(R"({"manifest": {}})")}}),
         "Missing application in firmware package manifest"},
        {"no dat file",
         repack(good,
                {{"manifest.json",
                  to_bytes(R"({"manifest": {"application": {"bin_file": "firmware.bin"}}})")}}),
         "Missing dat file for application in firmware package manifest"},
        {"no bin file",
         repack(good,
                {{"manifest.json",
                  to_bytes(R"({"manifest": {"application": {"dat_file": "firmware.dat"}}})")}}),
         "Missing bin file for application in firmware package manifest"},
        {"not a ZIP archive", to_bytes("PK not really"), "Not a valid ZIP archive"},
    };
    // Every case is checked against QB3's keys; the name labels a failing case in the output.
    for (const auto& c : cases)
        EXPECT_EQ(
            failure_of([&] { parse_firmware_image_nrf52(c.package, listed_keys(Model::QB3)); }),
            c.failure)
            << c.name;
}

TEST(DfuPackage, SignatureHalvesStoredBigEndianVerifyWithNoKey) {
    // Byte-reverses each 32-byte half of the 64-byte signature; the result verifies with no listed
    // key, so the package is reported as signed by "unknown" and is not refused.
    auto flipped = with_packet(make({}), [](dfu::Packet& p) {
        auto* signature = p.mutable_signed_command()->mutable_signature();
        std::reverse(signature->begin(), signature->begin() + 32);
        std::reverse(signature->begin() + 32, signature->end());
    });
    auto metadata = parse_firmware_image_nrf52(flipped, listed_keys(Model::QB3));
    EXPECT_EQ(metadata.signed_by, "unknown");
    EXPECT_FALSE(metadata.signed_by_quillbox);
}

TEST(DfuPackage, AKeyThatIsNotP256IsAnError) {
    auto keys = listed_keys(Model::QB3);
    // A key that is not a P-256 public key makes parsing fail and name the key, instead of
    // counting as a non-matching key.
    keys.front().public_key = from_hex("3059301306072a8648ce3d020106082a8648ce3d03010703420004");
    EXPECT_EQ(failure_of([&] { parse_firmware_image_nrf52(make({}), keys); }),
              "The signature key Quillbox is not a P-256 public key");
}

TEST(SigningKeys, SurviveASaveAndLoadWithPrivateFilesOnly) {
    // The process id and the test name keep the folder apart from other runs, and remove_all
    // clears what an earlier run may have left.
    auto folder = std::filesystem::path(::testing::TempDir()) /
                  ("keys-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    maker_keys().save(folder);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << entry.path();
    auto loaded = SigningKeys::load(folder);
    EXPECT_EQ(loaded.settings_json(), maker_keys().settings_json());
    EXPECT_EQ(loaded.key(Model::QB3, Signer::Unlisted).public_der(),
              maker_keys().key(Model::QB3, Signer::Unlisted).public_der());
    // A package signed with the loaded key verifies with the saved key's public half.
    auto metadata = parse_firmware_image_nrf52(make_dfu_package(loaded, {.model = Model::QBPK}),
                                               listed_keys(Model::QBPK));
    EXPECT_EQ(metadata.signed_by, "Quillbox");
    std::filesystem::remove_all(folder);
}

}  // namespace
