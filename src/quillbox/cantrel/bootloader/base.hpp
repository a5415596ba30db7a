#pragma once
// A key in bootloader mode. Listing and opening by path give unconnected objects; connect() (or
// a BootloaderScope) connects, close() or destruction disconnects.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/base.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/model.hpp"
#include "quillbox/progress.hpp"

namespace quillbox::cantrel {

// An operation this build cannot perform yet; never reported as success.
class NotAvailableError : public CantrelException {
  public:
    explicit NotAvailableError(std::string_view what);
};

class CantrelBootloader : public CantrelBase {
  public:
    // Writes a firmware image, reporting progress through `callback` when given.
    virtual void update(ByteView image, const ProgressCallback& callback = {}) = 0;
    virtual Variant variant() const = 0;
    // Connects to the bootloader (the entry of a scope); nothing to do for one without a
    // standing connection. Connecting twice does nothing.
    virtual void connect() {}

    // Checked by update() between two reads of the bootloader's answers; true ends the transfer
    // with CancelledError, possibly leaving the key in its bootloader.
    void set_cancel_check(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  protected:
    const std::function<bool()>& cancel_check() const noexcept { return cancelled_; }

  private:
    std::function<bool()> cancelled_;
};

// Opens a bootloader for the scope's lifetime and closes it at the end, also on failure.
class BootloaderScope {
  public:
    explicit BootloaderScope(CantrelBootloader& bootloader) : bootloader_(bootloader) {
        bootloader_.connect();
    }
    ~BootloaderScope() { bootloader_.close(); }
    BootloaderScope(const BootloaderScope&) = delete;
    BootloaderScope& operator=(const BootloaderScope&) = delete;

  private:
    CantrelBootloader& bootloader_;
};

}  // namespace quillbox::cantrel
