/*
 * Wraps each device object from the device layer in a KeyDevice, so that the window's records ask
 * for path, model, mode, UUID, status and version through one interface. CantrelKeyDevice decides
 * the mode once, when it is built, from the object's dynamic type. Firmware-only questions cast
 * the object down on each call and throw TypeError for a key in bootloader mode. list_key_devices
 * wraps the layer's listing one object at a time, and open_firmware_device opens a new connection
 * chosen by model.
 */
#include "quillboxapp/key_device.hpp"

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/bootloader/nrf52.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qbpk/device.hpp"

namespace quillboxapp {

namespace {

// A device object of the device layer, firmware or bootloader mode.
class CantrelKeyDevice : public KeyDevice {
  public:
    // The wrapper owns the object from here on. Whether it is a CantrelBootloader is read once, so
    // is_bootloader() needs no cast later.
    explicit CantrelKeyDevice(std::unique_ptr<quillbox::cantrel::CantrelBase> device)
        : device_(std::move(device)),
          bootloader_(dynamic_cast<quillbox::cantrel::CantrelBootloader*>(device_.get()) !=
                      nullptr) {}

    std::string path() const override { return device_->path(); }
    quillbox::Model model() const override { return device_->model(); }
    bool is_bootloader() const override { return bootloader_; }
    std::optional<quillbox::Uuid> uuid() override { return firmware().uuid(); }
    // Only an nRF52 bootloader object gives a UUID without a request; any other object, firmware
    // mode included, gives nothing.
    std::optional<quillbox::Uuid> listed_uuid() const override {
        // An LPC55 ROM is asked over its connection, which an update may be using: not here.
        auto* nrf52 = dynamic_cast<quillbox::cantrel::CantrelBootloaderNrf52*>(device_.get());
        return nrf52 != nullptr ? nrf52->uuid() : std::nullopt;
    }
    quillbox::cantrel::Status status() override { return firmware().admin().status(); }
    quillbox::Version version() override { return firmware().admin().version(); }

  private:
    // The checked downcast shared by uuid(), status() and version(). For a bootloader-mode object
    // it throws TypeError naming the path, so callers check is_bootloader() first or catch.
    quillbox::cantrel::CantrelDevice& firmware() {
        auto* device = dynamic_cast<quillbox::cantrel::CantrelDevice*>(device_.get());
        if (device == nullptr)
            throw quillbox::TypeError("The key at " + device_->path() + " is not in firmware mode");
        return *device;
    }

    std::unique_ptr<quillbox::cantrel::CantrelBase> device_;
    bool bootloader_;
};

}  // namespace

// The order and the exceptions are those of quillbox::cantrel::list(); each object found is moved
// into its own wrapper.
std::vector<std::unique_ptr<KeyDevice>> list_key_devices() {
    std::vector<std::unique_ptr<KeyDevice>> found;
    for (auto& device : quillbox::cantrel::list())
        found.push_back(std::make_unique<CantrelKeyDevice>(std::move(device)));
    return found;
}

std::unique_ptr<quillbox::cantrel::CantrelDevice> open_firmware_device(quillbox::Model model,
                                                                       const std::string& path) {
    // Any model other than QB3 is opened as a QBPK key.
    if (model == quillbox::Model::QB3)
        return quillbox::qb3::QB3::open(path);
    return quillbox::qbpk::QBPK::open(path);
}

}  // namespace quillboxapp
