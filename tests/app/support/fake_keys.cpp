/*
 * Simulates security keys, and the machine they plug into, for widget tests. FakeKeyDevice answers
 * identity, status and version reads from a FakeKey value. It counts the reads made on the window
 * thread, may block on a Gate until the test opens it, and throws the fault the key was set up
 * with. FakeMachine holds the plugged keys under a mutex, lists them as unread DeviceData records,
 * and hands hotplug events to each started Monitor, whose own thread delivers them in order. The
 * platform it builds pairs those monitors with a HID bus that has no devices.
 */
#include "support/fake_keys.hpp"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "quillbox/cancellation.hpp"
#include "quillbox/errors.hpp"

namespace apptest {

namespace {

// One counter shared by all fake devices, so a test can tell whether any read ran on the window
// thread.
std::atomic<int> reads_on_window_thread{0};

class FakeKeyDevice : public quillboxapp::KeyDevice {
  public:
    explicit FakeKeyDevice(FakeKey key) : key_(std::move(key)) {}
    std::string path() const override { return key_.path; }
    quillbox::Model model() const override { return key_.model; }
    bool is_bootloader() const override { return key_.bootloader; }
    std::optional<quillbox::Uuid> uuid() override {
        // The UUID read waits at the gate only when gate_uuid is set. Status and version reads
        // always wait whenever a gate exists.
        talk(key_.gate_uuid);
        if (key_.uuid_fails)
            throw quillbox::IoError("device disconnected", EIO);
        return key_.uuid;
    }
    // A bootloader key with a UUID is one whose listing tells it (an nRF52 serial number).
    std::optional<quillbox::Uuid> listed_uuid() const override {
        return key_.bootloader ? key_.uuid : std::nullopt;
    }
    quillbox::cantrel::Status status() override {
        talk(true);
        fail();
        return key_.status;
    }
    quillbox::Version version() override {
        talk(true);
        fail();
        return key_.version;
    }

  private:
    // Counts the read when it runs on the application's thread. With gated true and a gate set, it
    // also blocks in Gate::pass.
    void talk(bool gated) {
        if (QCoreApplication::instance() != nullptr &&
            QThread::currentThread() == QCoreApplication::instance()->thread())
            ++reads_on_window_thread;
        if (gated && key_.gate)
            key_.gate->pass();
    }
    void fail() const {
        // Maps the configured fault to an IoError, TimeoutError or ValueError, so each error
        // branch of the window can be driven.
        switch (key_.read_fault) {
            case ReadFault::None:
                return;
            case ReadFault::Io:
                throw quillbox::IoError("The HID device is gone", EIO);
            case ReadFault::Timeout:
                throw quillbox::TimeoutError(
                    "The key did not answer the CTAPHID command 0x72 in time");
            case ReadFault::Malformed:
                throw quillbox::ValueError("Invalid component in firmware version: x.1.2");
        }
    }

    FakeKey key_;
};

// The fake keys have no wire: a tab's job that opens one meets a bus without devices.
class EmptyHidBus : public quillbox::platform::HidBackend {
  public:
    // Returns no devices, whatever is asked.
    std::vector<quillbox::platform::HidDeviceInfo> enumerate(std::uint16_t,
                                                             std::uint16_t) override {
        return {};
    }
    std::unique_ptr<quillbox::platform::HidDevice> open(const std::string& path) override {
        // Opening any path always throws, with ENOENT.
        throw quillbox::IoError("No HID device at path " + path, ENOENT);
    }
};

}  // namespace

// The flag is set under the lock, but the notification comes after the lock is released, so the
// woken passers need not wait for the mutex at once.
void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

// The deadline is fixed before the wait begins. Waiting in 10 ms slices lets the loop notice a
// stop request, which nothing notifies. waiting_ counts the threads inside, so a test can see a
// read is blocked before it opens the gate.
void Gate::pass() {
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    std::unique_lock lock(mutex_);
    ++waiting_;
    while (!open_) {
        if (quillbox::stop_requested()) {
            --waiting_;
            throw quillbox::CancelledError();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            --waiting_;
            throw quillbox::TimeoutError("The key did not answer the CTAPHID command 0x72 in time");
        }
        opened_.wait_for(lock, std::chrono::milliseconds(10));
    }
    --waiting_;
}

int Gate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

int window_thread_reads() {
    return reads_on_window_thread.load();
}

FakeKey firmware_key(std::string path, std::uint64_t uuid, quillbox::Model model) {
    FakeKey key;
    key.path = std::move(path);
    key.model = model;
    // The given number becomes the low half of the UUID and the high half is fixed, so keys made
    // with different numbers get different UUIDs.
    key.uuid = quillbox::Uuid(0x1A2B3C4D5E6F7081ULL, uuid);
    // The status fields are fixed, so every firmware key made here reports the same status.
    key.status.init_status = quillbox::cantrel::InitStatus(0);
    key.status.ifs_blocks = 60;
    key.status.efs_blocks = 400;
    key.status.variant = quillbox::cantrel::AdminAppVariant::LPC55;
    return key;
}

FakeKey bootloader_key(std::string path, quillbox::Model model) {
    FakeKey key;
    key.path = std::move(path);
    key.model = model;
    key.bootloader = true;
    return key;
}

// The record owns a new FakeKeyDevice holding its own copy of key, so later changes to the
// caller's FakeKey do not reach it.
quillboxapp::DeviceDataPtr unread_record(const FakeKey& key) {
    return std::make_shared<quillboxapp::DeviceData>(std::make_unique<FakeKeyDevice>(key));
}

quillboxapp::DeviceDataPtr record(const FakeKey& key) {
    auto data = unread_record(key);
    // Returns the record with its identity already read, for tests that need a ready key.
    data->read_identity();
    return data;
}

// Delivers events one after the other on its own thread, like the udev monitor.
class FakeMachine::Monitor : public quillbox::platform::HotplugMonitor {
  public:
    explicit Monitor(FakeMachine& machine) : machine_(machine) {}
    ~Monitor() override { stop(); }

    // The monitor registers with the machine before its thread starts. An event notified right
    // after start is therefore queued and not lost.
    void start(Callback callback) override {
        {
            std::lock_guard lock(machine_.mutex_);
            machine_.monitors_.push_back(this);
        }
        callback_ = std::move(callback);
        stopping_ = false;
        thread_ = std::thread([this] { deliver(); });
    }

    // Unregistering first stops new posts. Events still queued when stopping_ is set are dropped,
    // because deliver returns before taking another. The destructor also calls stop, which is
    // harmless for a monitor never started, since its thread is not joinable.
    void stop() override {
        {
            std::lock_guard lock(machine_.mutex_);
            std::erase(machine_.monitors_, this);
        }
        {
            std::lock_guard lock(queue_mutex_);
            stopping_ = true;
        }
        queue_changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void post(quillbox::platform::HotplugEvent event) {
        {
            std::lock_guard lock(queue_mutex_);
            events_.push_back(event);
        }
        queue_changed_.notify_all();
    }

  private:
    void deliver() {
        while (true) {
            quillbox::platform::HotplugEvent event;
            {
                std::unique_lock lock(queue_mutex_);
                // A stop request wins over pending events.
                queue_changed_.wait(lock, [this] { return stopping_ || !events_.empty(); });
                if (stopping_)
                    return;
                event = events_.front();
                events_.pop_front();
            }
            // The callback runs outside queue_mutex_, so posts from other threads are not held up
            // while it runs.
            callback_(event);
        }
    }

    FakeMachine& machine_;
    Callback callback_;
    std::thread thread_;
    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<quillbox::platform::HotplugEvent> events_;
    bool stopping_ = false;
};

FakeMachine::FakeMachine() = default;

FakeMachine::~FakeMachine() = default;

// Posting under the machine mutex means a monitor cannot unregister in stop, and be destroyed,
// between this lookup and its post.
void FakeMachine::notify(quillbox::platform::HotplugEvent event) {
    std::lock_guard lock(mutex_);
    for (Monitor* monitor : monitors_)
        monitor->post(event);
}

void FakeMachine::plug(FakeKey key, bool notify_now) {
    {
        std::lock_guard lock(mutex_);
        keys_.push_back(std::move(key));
    }
    if (notify_now)
        notify(quillbox::platform::HotplugEvent::Connected);
}

// Every key with that path is removed, and a missing path changes nothing.
void FakeMachine::unplug(const std::string& path, bool notify_now) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(keys_, [&](const FakeKey& key) { return key.path == path; });
    }
    if (notify_now)
        notify(quillbox::platform::HotplugEvent::Disconnected);
}

// With notify_now set, replace sends Disconnected and then Connected.
void FakeMachine::replace(const std::string& path, FakeKey key, bool notify_now) {
    unplug(path, notify_now);
    plug(std::move(key), notify_now);
}

void FakeMachine::fail_listing(bool fail) {
    std::lock_guard lock(mutex_);
    fail_listing_ = fail;
}

int FakeMachine::listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
}

// Each call counts as a listing and throws while failing is set. Otherwise it copies the keys
// under the lock, so sorting and building the records happen without holding it.
quillboxapp::DeviceManager::Lister FakeMachine::lister() {
    return [this] {
        std::vector<FakeKey> keys;
        {
            std::lock_guard lock(mutex_);
            ++listings_;
            if (fail_listing_)
                throw quillbox::IoError("HID enumeration failed");
            keys = keys_;
        }
        // A listing names each model's bootloader-mode keys first.
        std::stable_sort(keys.begin(), keys.end(), [](const FakeKey& a, const FakeKey& b) {
            if (a.model != b.model)
                return a.model == quillbox::Model::QB3;
            return a.bootloader && !b.bootloader;
        });
        std::vector<quillboxapp::DeviceDataPtr> records;
        for (const FakeKey& key : keys)
            records.push_back(unread_record(key));
        return records;
    };
}

// Each monitor keeps a reference to this machine and locks its mutex in stop, so the machine must
// outlive every monitor made here.
quillbox::platform::Platform FakeMachine::platform() {
    quillbox::platform::Platform platform;
    platform.hid = std::make_shared<EmptyHidBus>();
    platform.make_hotplug_monitor =
        [this]() -> std::unique_ptr<quillbox::platform::HotplugMonitor> {
        return std::make_unique<Monitor>(*this);
    };
    return platform;
}

}  // namespace apptest
