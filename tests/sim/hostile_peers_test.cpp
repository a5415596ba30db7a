// Both ends of the simulator socket meet a peer that does not keep to the protocol: the daemon a
// client that sends what it likes, the library's client a daemon that does. Neither may crash,
// leak its memory or let another user in; each ends only what the peer spoiled.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "daemon_fixture.hpp"
#include "host.hpp"
#include "process.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/simulator_protocol.hpp"
#include "sim/core/key/touch.hpp"
#include "sim/core/server/unix_listener.hpp"
#include "temp_folder.hpp"

using namespace sim_test;
using namespace quillbox;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::TempFolder;

namespace {

// One raw line and the line that answers it.
json ask(platform::UnixStream& stream, const std::string& line) {
    // Sends one line and waits up to ten seconds for one back; no line throws runtime_error, and a
    // line that is not JSON makes json::parse throw.
    stream.send(line + "\n");
    auto answer = stream.read_line(std::chrono::steady_clock::now() + 10s);
    if (!answer)
        throw std::runtime_error("no answer");
    return json::parse(*answer);
}

// --- A hostile client ----------------------------------------------------------------------------

class HostileClient : public DaemonFixture {};

TEST_F(HostileClient, AnIdIsEchoedOnlyWhenItIsANumberATextOrNull) {
    auto stream = platform::UnixStream::connect(path_);
    // A 200 kB line of nested arrays: echoing it would take one stack frame per level.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // These ids are neither number, text nor null: the deep array, an object and a boolean each
    // get a failure with a null id.
    for (const std::string& id : {deep, std::string(R"({"a": 1})"), std::string("true")}) {
        // The id text is spliced into the request unparsed, so the daemon itself meets the deep
        // nesting.
        const auto answer = ask(stream, R"({"op": "hello", "id": )" + id + "}");
        EXPECT_EQ(answer["ok"], false);
        EXPECT_TRUE(answer["id"].is_null());
        EXPECT_EQ(answer["error"], "The request's id must be a number, a text or null");
    }
    for (const std::string& id :
         {std::string("7"), std::string("-2.5"), std::string(R"("x")"), std::string("null")}) {
        const auto answer = ask(stream, R"({"op": "hello", "id": )" + id + "}");
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        // Compared as parsed JSON, so -2.5 and the text "x" must come back with the same value and
        // type.
        EXPECT_EQ(answer["id"], json::parse(id));
    }
    // A failed write names its handle only when it is a whole number.
    stream.send(R"({"op": "write", "reply": false, "data": "00", "handle": )" + deep + "}\n");
    const auto event = json::parse(*stream.read_line(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(event["event"], "write_failed");
    EXPECT_TRUE(event["handle"].is_null());
    // The daemon still serves everybody.
    EXPECT_EQ(control({{"op", "hello"}})["protocol"], 1);
}

TEST_F(HostileClient, ClientsBeyondTheCapAreToldWhyAndTheRestServed) {
    // The fixture's server is replaced by one capped at two clients, on a new path; TearDown stops
    // this one in its turn.
    stop();
    path_ = fresh_socket_path();
    server_ = std::make_unique<sim::Server>(simulator_, path_, 2);
    thread_ = std::thread([this] { server_->run(); });

    // Held in a unique_ptr so it can be dropped halfway through the test.
    auto first = std::make_unique<platform::SimulatorClient>(path_);
    platform::SimulatorClient second(path_);
    first->request({{"op", "hello"}});
    second.request({{"op", "hello"}});
    try {
        // Either the connection or its first request may fail; the refusal must be an IoError with
        // this text and EBUSY.
        platform::SimulatorClient third(path_);
        third.request({{"op", "hello"}});
        ADD_FAILURE() << "a third client was served";
    } catch (const IoError& refusal) {
        EXPECT_STREQ(refusal.what(),
                     "The key simulator serves at most 2 clients at once; try again when one has "
                     "ended");
        EXPECT_EQ(refusal.error_number(), EBUSY);
    }
    // Once a client has gone, a new one is served again.
    first.reset();
    bool served = false;
    // Retried for up to about two seconds, 20 ms apart, before the new client counts as not
    // served.
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        try {
            platform::SimulatorClient again(path_);
            served = again.request({{"op", "hello"}})["protocol"] == 1;
        } catch (const IoError&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(served);
}

// With umask 0 nothing masks the mode bits, yet the listener still makes its socket 0600 and a
// folder it has to create 0700.
TEST(SimulatorSocket, IsForItsOwnerOnlyWhateverTheUmask) {
    TempFolder folder;
    const std::string in_new_folder = folder / "made/sim.sock";
    // The umask is process-wide, so it is restored whether or not the listeners could be made; the
    // catch rethrows after restoring it.
    const mode_t saved = ::umask(0);
    std::optional<sim::UnixListener> listener;
    std::optional<sim::UnixListener> nested;
    try {
        listener.emplace(folder / "sim.sock");
        // "made" does not exist yet, so this listener creates that folder too.
        nested.emplace(in_new_folder);
    } catch (...) {
        ::umask(saved);
        throw;
    }
    ::umask(saved);
    struct stat status {};
    // lstat reports on the socket itself rather than on whatever a symlink at that path would
    // point to; 07777 keeps the permission, setuid, setgid and sticky bits.
    ASSERT_EQ(::lstat((folder / "sim.sock").c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat((folder / "made").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(in_new_folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The folder it made goes with it; one it found stays.
    nested.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / "made"));
    listener.reset();
    // folder / "" names the test's own folder, which the listener found and so leaves in place.
    EXPECT_TRUE(std::filesystem::exists(folder / ""));
}

// The daemon under a memory limit: once a client's threads cannot start, that client's connection
// ends and the daemon serves on.
TEST(DaemonUnderAMemoryLimit, EndsOnlyTheConnectionWhoseThreadsCannotStart) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer needs memory beyond any small limit";
#endif
    auto socket = fresh_socket_path();
    Process daemon({binary("quillbox-sim"), "--socket", socket}, socket + ".out");
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
        try {
            platform::SimulatorClient(socket).request({{"op", "hello"}});
            up = true;
        } catch (const IoError&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(up) << daemon.output();

    // Room for a few more threads' stacks (8 MiB each), not for forty clients of two threads.
    std::ifstream status("/proc/" + std::to_string(daemon.pid()) + "/status");
    std::uint64_t vm_kib = 0;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:"))
            vm_kib = std::stoull(line.substr(7));
    ASSERT_GT(vm_kib, 0u);
    // The soft and hard limits are the same: the current size in bytes plus 48 MiB, so 120000 kB
    // gives 122880000 + 50331648 = 173211648 bytes.
    const rlimit limit{(vm_kib << 10) + (48u << 20), (vm_kib << 10) + (48u << 20)};
    // prlimit sets the limit on the daemon while it runs, so only what it allocates from now on
    // runs into it.
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_AS, &limit, nullptr), 0);

    std::vector<std::unique_ptr<platform::SimulatorClient>> clients;
    int refused = 0;
    // Each served client is kept open so its threads stay alive; clients that fail at connect or
    // at hello count as refused.
    for (int i = 0; i < 40; ++i) {
        try {
            auto client = std::make_unique<platform::SimulatorClient>(socket);
            client->request({{"op", "hello"}});
            clients.push_back(std::move(client));
        } catch (const IoError&) {
            ++refused;
        }
    }
    // Both must happen, some clients refused under the limit and some served, or the test shows
    // nothing.
    EXPECT_GT(refused, 0) << "the limit left room for every client";
    EXPECT_GT(clients.size(), 0u);
    // With every client closed, a new one must be served again, and the daemon must still exit
    // with 0 on SIGTERM.
    clients.clear();
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        try {
            served = platform::SimulatorClient(socket).request({{"op", "hello"}})["protocol"] == 1;
        } catch (const IoError&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(served) << daemon.output();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0) << daemon.output();
    std::filesystem::remove(socket + ".out");
}

// Requests carry PINs: what the daemon logs at --verbose does not tell their lengths.
TEST(VerboseDaemon, LogsRequestsWithoutTheirLengths) {
    // Log lines go at debug level to an anonymous temporary file, which is read back after the
    // sinks are removed.
    std::FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    logging::set_threshold(logging::Level::Debug);
    logging::add_stream_sink(captured);
    {
        // An in-process simulator with one key answers a single command 0x61 with payload 01; the
        // block ends before the sinks go, so logging during teardown is captured too.
        sim::Simulator simulator;
        auto& key = simulator.add_key({});
        platform::ScopedPlatform scoped(simulator.platform());
        auto device = platform::current().hid->open(key.device().value().path);
        Host host(*device);
        host.transact(host.init(), 0x61, Bytes{0x01});
    }
    logging::remove_stream_sinks();
    std::rewind(captured);
    std::string text;
    for (int c; (c = std::fgetc(captured)) != EOF;)
        text.push_back(static_cast<char>(c));
    std::fclose(captured);
    // The line must end right after the command number, so nothing such as a length follows it,
    // and "bytes" appears nowhere in the log.
    EXPECT_NE(text.find("request 0x61\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("bytes"), std::string::npos) << text;
}

TEST(TouchSensor, AnEndlessTimeoutWaitsInsteadOfEndingAtOnce) {
    // With a key that is never touched, the largest timeout must keep waiting until `stopped` ends
    // it, giving refused, while a negative timeout is expected to give timed_out.
    for (auto timeout : {std::chrono::milliseconds::max(), std::chrono::milliseconds(-5)}) {
        sim::TouchSensor sensor(sim::TouchPolicy::never(), timeout);
        int keepalives = 0;
        // Ends through `stopped` after a second keep-alive: it must not have timed out before.
        const auto outcome = sensor.wait([&] { ++keepalives; }, [&] { return keepalives >= 2; });
        if (timeout.count() < 0)
            EXPECT_EQ(outcome, sim::TouchOutcome::timed_out);
        else
            EXPECT_EQ(outcome, sim::TouchOutcome::refused);
    }
    // A touch delayed by the largest duration, under the largest timeout, must also run until
    // `stopped`, neither touching nor timing out.
    sim::TouchSensor delayed(sim::TouchPolicy::after(std::chrono::milliseconds::max()),
                             std::chrono::milliseconds::max());
    int keepalives = 0;
    EXPECT_EQ(delayed.wait([&] { ++keepalives; }, [&] { return keepalives >= 2; }),
              sim::TouchOutcome::refused);
}

// --- A hostile daemon ----------------------------------------------------------------------------

// A daemon of the test's making: it answers the first request of each connection with `answer`,
// then runs `then` on the connection.
class FakeDaemon {
  public:
    using Script = std::function<void(platform::UnixStream&, const json& request)>;

    // Binds a Unix stream socket at `path` and serves one connection at a time on its own thread,
    // calling `script` for every line the client sends, parsed as JSON; a second client waits in
    // the backlog of 8 until the first ends.
    FakeDaemon(std::string path, Script script)
        : path_(std::move(path)), script_(std::move(script)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address keeps a terminating NUL, since at most sizeof(sun_path) - 1
        // characters are copied.
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, 8) != 0)
            throw std::runtime_error("cannot listen");
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                // accept fails once the destructor shuts the socket down, and that ends the
                // thread.
                if (client < 0)
                    return;
                platform::UnixStream stream(client);
                try {
                    // No deadline: lines are served until the client closes its end.
                    while (auto line = stream.read_line(std::nullopt))
                        script_(stream, json::parse(*line));
                } catch (const std::exception&) {
                    // The client went away.
                }
            }
        });
    }
    // join waits while a connection is still being served; unlinking frees the path for the next
    // FakeDaemon bound to it.
    ~FakeDaemon() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        ::unlink(path_.c_str());
    }

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    Script script_;
    int fd_ = -1;
    std::thread thread_;
};

void send_json(platform::UnixStream& stream, const json& message) {
    stream.send(message.dump() + "\n");
}

// A daemon that opens handle 1 and then sends `after_open` for every write.
FakeDaemon::Script opening_daemon(std::vector<std::string> after_write) {
    // Answers open with handle 1, echoing the request id; any other request, such as each write,
    // gets the given raw lines and no response of its own.
    return [after_write](platform::UnixStream& stream, const json& request) {
        if (request["op"] == "open") {
            send_json(stream, {{"id", request["id"]}, {"ok", true}, {"handle", 1}});
            return;
        }
        for (const auto& line : after_write)
            stream.send(line + "\n");
    };
}

// Report number 0 followed by 64 zero bytes.
const Bytes REPORT(65, 0);

// The failure of the first write and, when that one passes, of a read after it.
std::string failure_of_write_then_read(const std::string& socket) {
    // Opens through the client library; the daemon's lines sent after the first write arrive
    // during the sleep, so the second write or the read can report them.
    auto device = platform::make_simulator_platform(socket).hid->open("sim:fake:1");
    try {
        device->write(REPORT);
        std::this_thread::sleep_for(50ms);  // the daemon's lines arrive
        device->write(REPORT);
        device->read(2s);
        return "no failure";
    } catch (const IoError& failure) {
        return failure.what();
    } catch (const std::exception& failure) {
        // Any other exception is tagged so the tests can tell it apart from an IoError's text.
        return std::string("not an IoError: ") + failure.what();
    }
}

TEST(HostileDaemon, AWriteFailureIsAnIoFailureWhateverItSays) {
    TempFolder folder;
    const std::string report =
        R"({"event": "report", "handle": 1, "data": ")" + std::string(128, '0') + R"("})";
    // Each script must end in an IoError of some text, whether its write_failed says ok true,
    // names a ctap code or nests an error object.
    const std::vector<std::vector<std::string>> scripts = {
        // A "write_failed" that does not read as a failure, amid other events of the handle.
        {R"({"event": "write_failed", "handle": 1, "ok": true})", report,
         R"({"event": "write_failed", "handle": 1, "ok": true})", report},
        {R"({"event": "write_failed", "handle": 1, "ok": false, "kind": "ctap", "code": 5})"},
        {R"({"event": "write_failed", "handle": 1, "error": {"nested": [1, 2]}})"},
    };
    for (const auto& script : scripts) {
        FakeDaemon daemon(folder / "fake.sock", opening_daemon(script));
        const auto failure = failure_of_write_then_read(daemon.path());
        EXPECT_FALSE(failure.starts_with("not an IoError")) << failure;
        EXPECT_NE(failure, "no failure");
    }
}

TEST(HostileDaemon, MalformedMessagesFailTheDeviceWithAnIoFailure) {
    TempFolder folder;
    // Lines that are not JSON objects; reports whose data is not hex, is empty, is not a text, is
    // absent or is far longer than the 128 digits of a whole report; and an unknown event.
    const std::vector<std::string> malformed = {
        "not json",
        R"([1, 2])",
        R"({"event": "report", "handle": 1, "data": "zz"})",
        R"({"event": "report", "handle": 1, "data": ""})",
        R"({"event": "report", "handle": 1, "data": 7})",
        R"({"event": "report", "handle": 1})",
        R"({"event": "report", "handle": 1, "data": ")" + std::string(4096, '0') + R"("})",
        R"({"event": "surprise", "handle": 1})",
    };
    for (const auto& line : malformed) {
        FakeDaemon daemon(folder / "fake.sock", opening_daemon({line}));
        const auto failure = failure_of_write_then_read(daemon.path());
        EXPECT_EQ(failure, "The key simulator sent a malformed message") << line;
    }
    // Responses too: no boolean "ok", a failure of no known kind.
    for (const std::string response :
         {R"({"id": 1, "ok": "yes", "handle": 1})", R"({"id": 1, "ok": false, "kind": "odd"})"}) {
        FakeDaemon daemon(folder / "fake.sock", [&](platform::UnixStream& stream, const json&) {
            stream.send(response + "\n");
        });
        try {
            platform::make_simulator_platform(daemon.path()).hid->open("sim:fake:1");
            ADD_FAILURE() << response;
        } catch (const IoError& failure) {
            EXPECT_STREQ(failure.what(), "The key simulator sent a malformed message") << response;
        }
    }
}

TEST(HostileDaemon, AFloodOfEventsEndsTheConnectionInsteadOfFillingTheMemory) {
    TempFolder folder;
    FakeDaemon daemon(folder / "fake.sock", [](platform::UnixStream& stream, const json& request) {
        if (request["op"] != "open")
            return;
        // Events for another handle, which nobody takes, before the answer.
        const std::string event = R"({"event": "report", "handle": 2, "data": "00"})"
                                  "\n";
        std::string flood;
        // Ten more events than the client queues, all for handle 2, which nothing opened, are sent
        // before the answer to open; the client must give up with EOVERFLOW.
        for (std::size_t i = 0; i < platform::SimulatorClient::MAX_QUEUED_EVENTS + 10; ++i)
            flood += event;
        stream.send(flood);
        send_json(stream, {{"id", request["id"]}, {"ok", true}, {"handle", 1}});
    });
    try {
        platform::make_simulator_platform(daemon.path()).hid->open("sim:fake:1");
        ADD_FAILURE() << "the flood was queued";
    } catch (const IoError& failure) {
        EXPECT_EQ(failure.error_number(), EOVERFLOW);
        EXPECT_STREQ(failure.what(), "The key simulator sent more events than were taken");
    }
}

TEST(HostileDaemon, ASocketOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a socket to another user takes root";
    TempFolder folder;
    FakeDaemon daemon(folder / "fake.sock", [](platform::UnixStream& stream, const json& request) {
        send_json(stream, {{"id", request["id"]}, {"ok", true}, {"protocol", 1}});
    });
    // While another uid owns it, the socket is refused with ConnectionError; once given back to
    // root, the same socket answers hello.
    ASSERT_EQ(::chown(daemon.path().c_str(), 65534, 65534), 0);
    try {
        platform::SimulatorClient client(daemon.path());
        ADD_FAILURE() << "another user's socket was used";
    } catch (const ConnectionError& failure) {
        EXPECT_EQ(std::string(failure.what()), "The key simulator's socket " + daemon.path() +
                                                   " belongs to another user; refusing to use it");
    }
    ASSERT_EQ(::chown(daemon.path().c_str(), 0, 0), 0);
    EXPECT_EQ(platform::SimulatorClient(daemon.path()).request({{"op", "hello"}})["protocol"], 1);
}

}  // namespace
