// The DFU package manifest and the init packet.
#include <gmock/gmock.h>

#include "cantrel/bootloader/nrf52_upload/dfu/dfu-cc.pb.h"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/init_packet.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/manifest.hpp"
#include "quillbox/errors.hpp"

using namespace quillbox;
using namespace quillbox::cantrel::nrf52;
using ::testing::HasSubstr;

namespace {

// Returns the text of a ValueError thrown by the action, or "(no failure)" when it returns
// normally; any other exception propagates to the test.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(Manifest, ReadsTheApplicationComponent) {
    auto manifest = Manifest::from_json(R"({"manifest": {"application": {
        "bin_file": "app.bin", "dat_file": "app.dat",
        "info_read_only_metadata": {"fw_version": 4, "is_debug": false}}}})");
    ASSERT_TRUE(manifest.application);
    EXPECT_EQ(manifest.application->bin_file, "app.bin");
    EXPECT_EQ(manifest.application->dat_file, "app.dat");
    ASSERT_TRUE(manifest.application->info_read_only_metadata);
    // fw_version is kept as the JSON value it was given; keys the metadata does not mention, such
    // as sd_size, stay absent.
    EXPECT_EQ(manifest.application->info_read_only_metadata->fw_version, nlohmann::json(4));
    EXPECT_FALSE(manifest.application->info_read_only_metadata->sd_size);
    EXPECT_FALSE(manifest.bootloader);
}

TEST(Manifest, EmptyComponentsAndMetadataCountAsAbsent) {
    // An empty object and a null both leave a component absent, and an empty metadata object is
    // absent as well.
    auto manifest = Manifest::from_json(
        R"({"manifest": {"application": {}, "softdevice": null,
            "bootloader": {"bin_file": "b.bin", "info_read_only_metadata": {}}}})");
    EXPECT_FALSE(manifest.application);
    EXPECT_FALSE(manifest.softdevice);
    ASSERT_TRUE(manifest.bootloader);
    EXPECT_FALSE(manifest.bootloader->info_read_only_metadata);
}

TEST(Manifest, RefusesUnknownKeysAndWrongKinds) {
    // The cases are: an unknown key in the manifest, one in a component, one in the metadata, a
    // number where a file name belongs, a string where a component belongs, no top-level
    // "manifest", and truncated JSON; all give the same message.
    for (const char* text : {
             R"({"manifest": {"application": {"bin_file": "a"}, "comment": "x"}})",
             R"({"manifest": {"application": {"bin_file": "a", "comment": "x"}}})",
             R"({"manifest": {"application": {"info_read_only_metadata": {"size": 1}}}})",
             R"({"manifest": {"application": {"bin_file": 7}}})",
             R"({"manifest": {"application": "app.bin"}})",
             R"({"application": {"bin_file": "a"}})",
             R"({"manifest": )",
         })
        EXPECT_THAT(message_of([&] { Manifest::from_json(text); }),
                    HasSubstr("Invalid firmware package manifest"))
            << text;
}

Bytes serialized(const dfu::Packet& packet) {
    std::string out;
    packet.SerializeToString(&out);
    return to_bytes(out);
}

// Builds a valid application init command; fw_version packs 1.18.3 as 1 << 22 | 18 << 6 | 3 =
// 0x400483, and the hash is 32 bytes of 0x11.
dfu::InitCommand application(std::uint32_t size) {
    dfu::InitCommand init;
    init.set_fw_version(1 << 22 | 18 << 6 | 3);
    init.add_sd_req(0xFFFE);
    init.add_sd_req(0x100);
    init.set_type(dfu::APPLICATION);
    init.set_app_size(size);
    init.mutable_hash()->set_hash_type(dfu::SHA256);
    init.mutable_hash()->set_hash(std::string(32, '\x11'));
    init.set_is_debug(false);
    return init;
}

// The signed packet wraps a copy of the plain packet's command, so both must yield exactly the
// serialised InitCommand, whatever the wrapper and its signature add around it.
TEST(InitPacket, SignedAndUnsignedPacketsCoverTheSameInitCommandBytes) {
    dfu::Packet plain;
    plain.mutable_command()->set_op_code(dfu::INIT);
    *plain.mutable_command()->mutable_init() = application(1000);
    dfu::Packet signed_packet;
    auto* command = signed_packet.mutable_signed_command();
    *command->mutable_command() = plain.command();
    command->set_signature_type(dfu::ECDSA_P256_SHA256);
    // A placeholder of the right length; InitPacketPB only decodes, so the signature is not
    // verified here.
    command->set_signature(std::string(64, '\x22'));

    InitPacketPB from_plain(serialized(plain));
    InitPacketPB from_signed(serialized(signed_packet));
    EXPECT_FALSE(from_plain.is_signed());
    EXPECT_TRUE(from_signed.is_signed());
    std::string expected;
    application(1000).SerializeToString(&expected);
    EXPECT_EQ(from_plain.get_init_command_bytes(), to_bytes(expected));
    EXPECT_EQ(from_signed.get_init_command_bytes(), to_bytes(expected));
    EXPECT_EQ(from_signed.init_command().app_size(), 1000u);
    EXPECT_THAT(from_signed.to_string(), HasSubstr("app_size: 1000"));
}

// A size set to 0 counts as not set, and app_size is never set here, so EXTERNAL_APPLICATION fails
// on it; SOFTDEVICE_BOOTLOADER needs only sd_size and bl_size and passes without app_size.
TEST(InitPacket, RefusesACommandWithoutTheSizeItsTypeNeeds) {
    struct Case {
        dfu::FwType type;
        std::uint32_t sd_size, bl_size;
        std::string failure;
    };
    const std::vector<Case> cases{
        {dfu::SOFTDEVICE, 0, 5, "sd_size is not set. It must be set when type is SOFTDEVICE"},
        {dfu::BOOTLOADER, 5, 0, "bl_size is not set. It must be set when type is BOOTLOADER"},
        {dfu::SOFTDEVICE_BOOTLOADER, 5, 0,
         "Either sd_size or bl_size is not set. Both must be set when type is "
         "SOFTDEVICE_BOOTLOADER"},
        {dfu::EXTERNAL_APPLICATION, 5, 5,
         "app_size is not set. It must be set when type is APPLICATION/EXTERNAL_APPLICATION"},
        {dfu::SOFTDEVICE_BOOTLOADER, 5, 5, "(no failure)"},
    };
    for (const auto& c : cases) {
        dfu::Packet packet;
        auto* init = packet.mutable_command()->mutable_init();
        init->set_type(c.type);
        init->set_sd_size(c.sd_size);
        init->set_bl_size(c.bl_size);
        // The braces build and discard a temporary, so only the constructor's checks run.
        EXPECT_EQ(message_of([&] { InitPacketPB{serialized(packet)}; }), c.failure);
    }
}

TEST(InitPacket, AnEmptyPacketIsAnApplicationWithoutSize) {
    // No bytes decode to a packet with every field at its default, and the default type is an
    // application, which then lacks app_size.
    EXPECT_EQ(message_of([] { InitPacketPB{Bytes{}}; }),
              "app_size is not set. It must be set when type is APPLICATION/EXTERNAL_APPLICATION");
}

TEST(InitPacket, RefusesBytesThatDoNotDecode) {
    // A length-delimited field announcing more bytes than there are; a hash without its type.
    for (const Bytes& bytes : {Bytes{0x12, 0x40, 0x0A}, Bytes{0x0A, 0x04, 0x12, 0x02, 0x42, 0x00}})
        EXPECT_EQ(message_of([&] { InitPacketPB{bytes}; }), "The init packet cannot be decoded");
}

}  // namespace
