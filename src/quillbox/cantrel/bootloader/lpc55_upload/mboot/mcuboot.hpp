#pragma once
// The MCU boot command client as the LPC55 bootloader device uses it: GetProperty,
// ReceiveSBFile with its data phase, and Reset. Device statuses are recorded, not thrown (unless
// `cmd_exception` is set): results and `status_string()` tell what the device said.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/protocol.hpp"

namespace quillbox::lpc55 {

class McuBoot {
  public:
    static constexpr std::uint32_t DEFAULT_MAX_PACKET_SIZE = 32;
    // How long the data phase pauses once the image's header is through, so that the device can
    // set up before the first boot section arrives.
    static constexpr std::chrono::milliseconds SECTION_PAUSE{100};

    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    explicit McuBoot(std::unique_ptr<MbootProtocolBase> interface, bool cmd_exception = false);

    // Opening failures come as McuBootConnectionError, so that callers waiting for a bootloader
    // to become accessible can tell them apart and try again.
    void open();
    void close();
    bool is_opened() const { return interface_->is_opened(); }
    // Opens and allows `reset` to reopen (the client used as a scope of its own).
    void enter();

    std::uint32_t status_code() const noexcept { return status_code_; }
    std::string status_string() const;
    MbootProtocolBase& interface() noexcept { return *interface_; }

    // The property's values, or absent when the device refused or did not answer.
    std::optional<std::vector<std::uint32_t>> get_property(std::uint32_t prop_tag,
                                                           std::uint32_t index = 0);
    // Sends a whole SB2.1 image; true when the device accepted all of it. Chunks are the device's
    // maximum packet size, at most what one frame carries; a size of 0 fails with McuBootError
    // before the command is sent.
    bool receive_sb_file(ByteView data, const ProgressCallback& progress_callback = {},
                         bool check_errors = false);
    // Resets the chip and closes the link; true unless the device refused.
    bool reset(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
               bool reopen = true);

    // Replaces the pause of the data phase (tests).
    void set_sleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

  private:
    CmdResponse process_cmd(const CmdPacket& packet);
    std::vector<ByteView> split_data(ByteView data);
    bool send_data(std::uint8_t command, const std::vector<ByteView>& chunks,
                   const ProgressCallback& progress_callback);
    CmdResponse read_command_response();
    void record(std::uint32_t status) { status_code_ = status; }

    std::unique_ptr<MbootProtocolBase> interface_;
    bool cmd_exception_;
    std::uint32_t status_code_ = 0;
    bool reopen_ = false;
    bool enable_data_abort_ = false;
    std::optional<std::size_t> pause_point_;
    Sleeper sleeper_;
};

}  // namespace quillbox::lpc55
