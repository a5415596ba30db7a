// The MCU boot client over its HID link, against a scripted device: the bytes on the wire, the
// data phase, statuses and failures.
#include <gtest/gtest.h>

#include "ctaphid/log_capture.hpp"
#include "fixture.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/error_codes.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/mcuboot.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/qb3/bootloader.hpp"
#include "scripted_hid.hpp"

using namespace quillbox;
using namespace quillbox::lpc55;
using namespace lpc55_test;
using namespace std::chrono_literals;

namespace {

class McuBootTest : public ::testing::Test {
  protected:
    // The scripted backend enumerates one device, and the client is built over it. The sleeper
    // records each pause instead of sleeping, so tests can check pause lengths without waiting.
    McuBootTest() {
        platform::HidDeviceInfo info = platform_.backend().enumerate(0, 0).front();
        client_ = std::make_unique<McuBoot>(
            std::make_unique<MbootUSBInterface>(std::make_unique<UsbDevice>(info)));
        client_->set_sleeper([this](std::chrono::milliseconds pause) { pauses_.push_back(pause); });
    }
    HidScript& script() { return platform_.script(); }

    ScriptedPlatform platform_;
    std::unique_ptr<McuBoot> client_;
    std::vector<std::chrono::milliseconds> pauses_;
};

// 113 bytes whose image header puts the first boot section at block 5 (byte 80).
Bytes image_with_header() {
    // The 16-byte block number 5 at offset 32 places the first section at byte 80 (5 × 16). The
    // tags at offsets 20 and 52 make the data read as an image header.
    Bytes data(113, 0);
    std::copy_n("STMP", 4, data.begin() + 20);
    std::copy_n("sgtl", 4, data.begin() + 52);
    data[32] = 5;
    return data;
}

TEST_F(McuBootTest, FramesGoOutAtTheirNaturalLength) {
    client_->open();
    // The Reset gets no reply, yet `reset` still returns true. Its frame is report 0x01, a zero
    // pad byte, a little-endian length of 4, then tag 0x0B with zero flags and zero parameters: 8
    // bytes, not padded to a report.
    script().time_out();
    EXPECT_TRUE(client_->reset(2000ms, false));
    EXPECT_EQ(script().written.at(0), (Bytes{0x01, 0x00, 0x04, 0x00, 0x0B, 0x00, 0x00, 0x00}));

    // The link is reopened here because `reset` closes it.
    client_->open();
    script().reply(property({0, 56}));
    EXPECT_EQ(client_->get_property(11), (std::vector<std::uint32_t>{56}));
    // The GetProperty frame is 16 bytes. Its 12-byte packet is tag 7, zero flags and zero reserved
    // byte, two parameters, then 11 (Max Packet Size) and 0.
    EXPECT_EQ(script().written.at(1), from_hex("01000c00070000020b00000000000000"));

    MbootUSBInterface& link = dynamic_cast<MbootUSBInterface&>(client_->interface());
    // Data frames go out as report 0x02 with their own length, here 3 bytes.
    link.write_data(Bytes{0xAA, 0xBB, 0xCC});
    EXPECT_EQ(script().written.at(2), (Bytes{0x02, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC}));
}

TEST_F(McuBootTest, DecodesResponsesAndAborts) {
    client_->open();
    auto& link = client_->interface();
    // Report 0x03 with length 12 holds tag 0xA0 and two parameters: status 0, then command tag 8.
    // The two trailing bytes lie past the stated length and are not read.
    script().reply(from_hex("03000c00a000000200000000080000000000"));
    auto result = link.read();
    ASSERT_TRUE(std::holds_alternative<CmdResponse>(result));
    const auto& generic_response = std::get<CmdResponse>(result);
    EXPECT_EQ(generic_response.kind, CmdResponse::Kind::Generic);
    EXPECT_EQ(generic_response.status, 0u);
    EXPECT_EQ(generic_response.cmd_tag, 8u);
    EXPECT_EQ(generic_response.to_string(),
              "Tag=GenericResponse, Status=Success, Cmd=ReceiveSBFile");
    // Both a report 0x04 and a report 0x03 that state a length of 0 are read as the device
    // aborting the data phase.
    for (auto abort : {from_hex("04000000ffff"), from_hex("03000000")}) {
        script().reply(abort);
        EXPECT_THROW(link.read(), McuBootDataAbortError);
    }
    // The stated length of 3 is shorter than the 4-byte packet header, so the frame cannot be
    // parsed.
    script().reply(from_hex("0300030001020300"));
    EXPECT_EQ(failure_text<McuBootError>([&] { link.read(); }),
              "MBoot: Invalid format of RX packet (data length is 3 bytes)");
}

TEST_F(McuBootTest, ChunksFollowTheDevicesPacketSizeAndPauseOnceAtTheFirstSection) {
    client_->open();
    // Replies are queued in order: packet size 56, then the command's acceptance, then the final
    // status after the data.
    script().reply(property({0, 56}));
    script().reply(generic(0, 8));
    script().reply(generic(0, 8));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    EXPECT_TRUE(client_->receive_sb_file(
        image_with_header(), [&](auto done, auto total) { progress.emplace_back(done, total); }));
    // ReceiveSBFile is tag 8 with flag 1, meaning a data phase follows, and one parameter 0x71 =
    // 113, the image size.
    EXPECT_EQ(script().frames(1).at(1), from_hex("010008000801000171000000"));
    auto data = script().frames(2);
    // 113 bytes in 56-byte chunks gives 56, 56 and 1, each with a 4-byte frame header. Progress
    // reports the running total after each chunk.
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].size(), 4u + 56);
    EXPECT_EQ(data[2].size(), 4u + 1);
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                            {56, 113}, {112, 113}, {113, 113}}));
    // Exactly one 100 ms pause is recorded for the whole transfer.
    EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{100ms}));
}

TEST_F(McuBootTest, WithoutAPacketSizeAnswerChunksAre32Bytes) {
    client_->open();
    // With GetProperty timing out, the chunk size falls back to 32. 100 bytes then go out as 32,
    // 32, 32 and 4.
    script().time_out();
    script().reply(generic(0, 8));
    script().reply(generic(0, 8));
    fake::LogCapture log;
    EXPECT_TRUE(client_->receive_sb_file(Bytes(100, 7)));
    EXPECT_TRUE(
        log.contains("WARNING quillbox.lpc55.mcuboot CMD: Unable to get MAX PACKET SIZE, "
                     "using: 32"))
        << log.text();
    auto data = script().frames(2);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[3].size(), 4u + 4);
    EXPECT_TRUE(pauses_.empty());  // no image header: no pause
}

// A device may take larger packets than one of our 64-byte reports carries: chunks are then as
// large as a report allows. Only a size of 0 is refused, before the command goes out.
TEST_F(McuBootTest, PacketSizesAboveAReportAreCutToItAndZeroIsRefused) {
    // A 64-byte report minus the 4-byte frame header leaves 60. Any larger reported size is cut to
    // 60, so 130 bytes go out as 60, 60 and 10, which makes the last frame 14 bytes.
    struct Case {
        std::uint32_t reported;
        std::optional<std::size_t> chunk;  // absent: refused
    };
    for (const auto& c :
         std::vector<Case>{{60, 60}, {61, 60}, {64, 60}, {0xFFFFFFFF, 60}, {0, std::nullopt}}) {
        SCOPED_TRACE(c.reported);
        // The written frames are cleared and the link is closed for each case, so the frame counts
        // cover that case alone.
        script().written.clear();
        client_->open();
        script().reply(property({0, c.reported}));
        if (!c.chunk) {
            EXPECT_EQ(failure_text<McuBootError>([&] { client_->receive_sb_file(Bytes(130, 1)); }),
                      "MBoot: The device reported a max packet size of 0 bytes");
            EXPECT_EQ(script().frames(1).size(), 1u);  // GetProperty only
        } else {
            script().reply(generic(0, 8));
            script().reply(generic(0, 8));
            EXPECT_TRUE(client_->receive_sb_file(Bytes(130, 1)));
            auto data = script().frames(2);
            ASSERT_EQ(data.size(), 3u);
            EXPECT_EQ(data[0].size(), 4 + *c.chunk);
            EXPECT_EQ(data[2].size(), 4 + 130 - 2 * *c.chunk);
        }
        client_->close();
    }
}

// The HID layer tells how many bytes went out: fewer than the frame is a connection failure, more
// (a report padded to the device's size) is not.
TEST_F(McuBootTest, AShortHidWriteIsAConnectionFailure) {
    client_->open();
    // `written_count` overrides the byte count the HID layer reports. 7 is short of the 16-byte
    // GetProperty frame and fails. 65, a padded report, is accepted. For data, 13 is short of 4 +
    // 10 and fails.
    script().written_count = 7;
    EXPECT_EQ(failure_text<SPSDKConnectionError>([&] { client_->get_property(11); }),
              "SPSDK: Invalid size of written bytes has been detected: 7 != 16");

    script().written_count = 65;
    script().reply(property({0, 56}));
    EXPECT_EQ(client_->get_property(11), (std::vector<std::uint32_t>{56}));

    // Data frames alike.
    script().written_count = 13;
    auto& link = dynamic_cast<MbootUSBInterface&>(client_->interface());
    EXPECT_EQ(failure_text<SPSDKConnectionError>([&] { link.write_data(Bytes(10, 1)); }),
              "SPSDK: Invalid size of written bytes has been detected: 13 != 14");
}

TEST_F(McuBootTest, StatusesDecideTheResult) {
    client_->open();
    // Before any command has run, the status is Success.
    EXPECT_EQ(client_->status_string(), "0 (0x0) Success.");
    // Refused command: no data goes out.
    script().reply(property({0, 56}));
    // When the command itself is refused, `receive_sb_file` returns false and no data frame is
    // sent.
    script().reply(generic(10101, 8));
    EXPECT_FALSE(client_->receive_sb_file(Bytes(64, 1)));
    EXPECT_TRUE(script().frames(2).empty());
    // Refused image.
    script().reply(property({0, 56}));
    script().reply(generic(0, 8));
    script().reply(generic(10101, 8));
    EXPECT_FALSE(client_->receive_sb_file(Bytes(64, 1)));
    EXPECT_EQ(client_->status_string(), "10101 (0x2775) ROM Loader: Signature Error.");
    // A zero-length frame before the final response: the next report decides.
    script().reply(property({0, 56}));
    script().reply(generic(0, 8));
    // A zero-length response frame here does not fail the transfer. The generic reply after it
    // supplies the result.
    script().reply(from_hex("03000000"));
    script().reply(generic(0, 8));
    EXPECT_TRUE(client_->receive_sb_file(Bytes(64, 1)));
    EXPECT_EQ(client_->status_string(), "0 (0x0) Success.");
    // No final response at all.
    script().reply(property({0, 56}));
    // No final response is queued after the data, which is reported as a connection failure rather
    // than a false result.
    script().reply(generic(0, 8));
    EXPECT_EQ(failure_text<McuBootConnectionError>([&] { client_->receive_sb_file(Bytes(8, 1)); }),
              "MBoot: Connection issue -> No Response from Device");
}

TEST_F(McuBootTest, AbortPollStopsTheDataPhase) {
    client_->open();
    // With a packet size of 16, 48 bytes would take three chunks. The third argument turns on
    // abort polling. The first poll times out, so chunk one is sent; the second poll sees a stop,
    // so sending ends there with status 10002. Afterwards `allow_abort` is back to false.
    script().reply(property({0, 16}));
    script().reply(generic(0, 8));
    script().time_out();                   // poll before the first chunk: nothing
    script().reply(from_hex("03000000"));  // poll before the second chunk: the device stopped
    script().reply(generic(10002, 8));
    EXPECT_FALSE(client_->receive_sb_file(Bytes(48, 1), {}, true));
    EXPECT_EQ(script().frames(2).size(), 1u);
    EXPECT_EQ(client_->status_string(), "10002 (0x2712) Abort Data Phase.");
    EXPECT_FALSE(client_->interface().allow_abort);
}

TEST_F(McuBootTest, ResetClosesTheLinkAndIgnoresAMissingAnswer) {
    client_->open();
    // A reset answered with status 1 returns false, and the link is closed regardless. A reset
    // with no answer returns true with status 0 and logs that the missing answer was ignored.
    script().reply(generic(1, 11));
    EXPECT_FALSE(client_->reset(2000ms, false));
    EXPECT_FALSE(client_->is_opened());
    client_->open();
    script().time_out();
    fake::LogCapture log;
    EXPECT_TRUE(client_->reset(2000ms, false));
    EXPECT_EQ(client_->status_code(), 0u);
    EXPECT_FALSE(client_->is_opened());
    EXPECT_TRUE(log.contains("Did not receive response from reset command, ignoring it"));
    client_->open();
    script().time_out();
    // Called with no arguments, `reset` fails with this message.
    EXPECT_EQ(failure_text<McuBootError>([&] { client_->reset(); }),
              "MBoot: reopen is not supported");
}

TEST_F(McuBootTest, CommandsNeedAnOpenLink) {
    // A command on a link that was never opened fails, and so does opening a link that is already
    // open.
    EXPECT_EQ(failure_text<McuBootConnectionError>([&] { client_->get_property(11); }),
              "MBoot: Connection issue -> Device not opened");
    client_->open();
    EXPECT_EQ(failure_text<SPSDKError>([&] { client_->open(); }),
              "SPSDK: Can't open already opened device");
}

TEST_F(McuBootTest, CommandExceptionsNameCommandAndStatus) {
    platform::HidDeviceInfo info = platform_.backend().enumerate(0, 0).front();
    // Built with the second argument set to true, this client throws on a nonzero status. The
    // exception names the command and carries the raw value.
    McuBoot strict(std::make_unique<MbootUSBInterface>(std::make_unique<UsbDevice>(info)), true);
    strict.open();
    script().reply(property({7}));
    try {
        strict.get_property(11);
        ADD_FAILURE();
    } catch (const McuBootCommandError& failure) {
        EXPECT_STREQ(failure.what(), "MBoot: GetProperty interrupted -> Unknown Error 0x00000007");
        EXPECT_EQ(failure.cmd_name(), "GetProperty");
        EXPECT_EQ(failure.error_value(), 7u);
    }
}

TEST(McuBootStatus, StringsAndTables) {
    EXPECT_EQ(stringify_status_code(0), "0 (0x0) Success.");
    EXPECT_EQ(stringify_status_code(10101), "10101 (0x2775) ROM Loader: Signature Error.");
    // A code missing from the table is still formatted, with "Unknown error code" in place of a
    // label.
    EXPECT_EQ(stringify_status_code(7), "7 (0x7) Unknown error code (7).");
    EXPECT_EQ(StatusCode().members().size(), 265u);
    // Tag 0 is labelled "Success", yet the name "tp_success" also resolves to 0. A member compares
    // equal both to its number and to its label.
    EXPECT_EQ(StatusCode().from_tag(0).label, "Success");  // not TP_SUCCESS
    EXPECT_EQ(StatusCode().get_tag("tp_success"), 0);
    EXPECT_EQ(failure_text<SPSDKKeyError>([] { StatusCode().from_tag(7); }),
              "SPSDK: There is no StatusCode item in with tag 7 defined");
    EXPECT_EQ(failure_text<KeyError>([] { PropertyTag().from_label("Nope"); }),
              "SPSDK: There is no PropertyTag item with label Nope defined");
    EXPECT_EQ(PropertyTag().get_description(11), "Max Packet Size");
    EXPECT_TRUE(CommandTag().contains("receivesbfile"));
    EXPECT_TRUE(StatusCode().members()[0] == 0);
    EXPECT_TRUE(StatusCode().members()[0] == std::string_view("Success"));
    // `to_bytes(false)` gives the 8 natural bytes. The default form pads the packet to 32 bytes.
    EXPECT_EQ(CmdPacket(8, 1, {512}).to_bytes(false), from_hex("0801000100020000"));
    EXPECT_EQ(CmdPacket(8, 1, {512}).to_bytes().size(), 32u);
    EXPECT_EQ(CmdPacket(7, 0, {11, 0}).to_string(),
              "Tag=GetProperty, Flags=0x00, P[0]=0x0000000B, P[1]=0x00000000");
}

// The LPC55 bootloader device on the same scripted link.
class Lpc55Device : public ::testing::Test {
  protected:
    std::unique_ptr<qb3::QB3BootloaderLpc55> open() {
        // The scripted HID device appears at "/dev/hidraw3", and the bootloader is connected
        // before it is handed back.
        auto bootloader = qb3::QB3BootloaderLpc55::open(ScriptedHid::PATH);
        bootloader->connect();
        return bootloader;
    }
    ScriptedPlatform platform_;
};

TEST_F(Lpc55Device, UuidIsTheWireBytesInOrder) {
    auto bootloader = open();
    EXPECT_EQ(bootloader->path(), "/dev/hidraw3");
    // Each 32-bit word arrives little-endian, so 0x04030201 is the bytes 01 02 03 04. The UUID
    // string is therefore the wire bytes in order. Three words are too few. A lone status of 10300
    // with no values counts as a missing response.
    platform_.script().reply(property({0, 0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}));
    EXPECT_EQ(bootloader->uuid()->to_string(), "0102030405060708090A0B0C0D0E0F10");
    platform_.script().reply(property({0, 1, 2, 3}));
    EXPECT_EQ(failure_text<ValueError>([&] { bootloader->uuid(); }),
              "UUID response has invalid length 3");
    platform_.script().reply(property({10300}));
    EXPECT_EQ(failure_text<ValueError>([&] { bootloader->uuid(); }),
              "Missing response for UUID property query");
}

TEST_F(Lpc55Device, UpdateResetsOnlyAfterAnAcceptedImage) {
    auto bootloader = open();
    auto& script = platform_.script();
    script.reply(property({0, 56}));
    script.reply(generic(0, 8));
    // The image is refused with 10101. Only the GetProperty and ReceiveSBFile command frames go
    // out; Reset never follows.
    script.reply(generic(10101, 8));
    EXPECT_EQ(failure_text<CantrelException>([&] { bootloader->update(Bytes(100, 1)); }),
              "Firmware update failed with status 10101 (0x2775) ROM Loader: Signature Error.");
    EXPECT_TRUE(script.frames(1).size() == 2);  // GetProperty, ReceiveSBFile: no Reset

    script.reply(property({0, 56}));
    script.reply(generic(0, 8));
    script.reply(generic(0, 8));
    // After an accepted image, the last command frame is Reset (tag 0x0B). Its missing answer does
    // not fail the update, and the bootloader ends up disconnected.
    script.time_out();  // the chip resets before it answers
    bootloader->update(Bytes(100, 1));
    EXPECT_EQ(script.frames(1).back(), from_hex("010004000b000000"));
    EXPECT_FALSE(bootloader->is_connected());
    bootloader->close();  // a second close does nothing

    bootloader = open();
    // A reset answered with status 1 makes `reboot` throw. This check is compiled only outside
    // Windows.
    script.reply(generic(1, 11));
#ifndef _WIN32
    EXPECT_EQ(failure_text<CantrelException>([&] { bootloader->reboot(); }),
              "Failed to reboot Quillbox 3 bootloader");
#endif
}

}  // namespace
