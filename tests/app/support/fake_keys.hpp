#pragma once
// Keys without a simulator: plain records of what a listing would find, for the rules that do not
// depend on the wire (merging listings, tab states, the status area). A fake machine lists them,
// can fail a listing or a read, and fires hot-plug events on a thread of its own.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillbox/platform/platform.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/device_manager.hpp"

namespace apptest {

// A latch that keeps a fake key from answering until it opens (or the reading thread is asked to
// stop, as the window asks its threads when it closes).
class Gate {
  public:
    // A read that waited `limit` gives up as a key's answer time-out does.
    explicit Gate(std::chrono::milliseconds limit = std::chrono::seconds(30)) : limit_(limit) {}

    void open();
    // Waits until open; throws quillbox::CancelledError when the thread is asked to stop, and
    // quillbox::TimeoutError after the limit.
    void pass();
    // How many reads wait at the gate now.
    int waiting() const;

  private:
    std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int waiting_ = 0;
};

// How reading a key's version and status fails.
enum class ReadFault { None, Io, Timeout, Malformed };

struct FakeKey {
    std::string path;
    quillbox::Model model = quillbox::Model::QB3;
    bool bootloader = false;
    std::optional<quillbox::Uuid> uuid;
    quillbox::cantrel::Status status;
    quillbox::Version version{1, 8, 2, std::nullopt, std::nullopt, true};
    bool uuid_fails = false;
    ReadFault read_fault = ReadFault::None;
    // While closed, every read of the UUID (with `gate_uuid`), version and status waits here.
    std::shared_ptr<Gate> gate;
    bool gate_uuid = false;
};

// How many times a fake key was read on the application's main thread (the window's).
int window_thread_reads();

// A firmware-mode key with a full status (LPC55, no errors).
FakeKey firmware_key(std::string path, std::uint64_t uuid,
                     quillbox::Model model = quillbox::Model::QB3);
// A key in bootloader mode.
FakeKey bootloader_key(std::string path, quillbox::Model model = quillbox::Model::QB3);

// A record of its own, as a listing makes it, with its identity read (as the window's background
// read does).
quillboxapp::DeviceDataPtr record(const FakeKey& key);
// The same with nothing read yet.
quillboxapp::DeviceDataPtr unread_record(const FakeKey& key);

class FakeMachine {
  public:
    FakeMachine();
    ~FakeMachine();

    // Plugs or unplugs keys; with `notify` a hot-plug event follows.
    void plug(FakeKey key, bool notify = true);
    void unplug(const std::string& path, bool notify = true);
    void replace(const std::string& path, FakeKey key, bool notify = true);
    void fail_listing(bool fail);

    quillboxapp::DeviceManager::Lister lister();
    // A platform whose hot-plug monitors are this machine's.
    quillbox::platform::Platform platform();
    int listings() const;

  private:
    class Monitor;
    void notify(quillbox::platform::HotplugEvent event);

    mutable std::mutex mutex_;
    std::vector<FakeKey> keys_;
    bool fail_listing_ = false;
    int listings_ = 0;
    std::vector<Monitor*> monitors_;
};

}  // namespace apptest
