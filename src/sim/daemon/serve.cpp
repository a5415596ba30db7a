/*
 * Runs the simulator daemon. parse reads the options. The keys come from a scenario file or a
 * single default key and can be provisioned with a test maker's images; then the Simulator takes
 * them. With a maker, a ReleaseService starts, writes its port into the maker's settings and
 * answers three control operations. A Server then serves the socket until SIGTERM or SIGINT calls
 * its stop.
 */
#include "serve.hpp"

#include <csignal>
#include <cstdio>
#include <optional>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "sim/core/key/scenario.hpp"
#include "sim/core/server/server.hpp"
#include "sim/core/simulator.hpp"
#include "sim/maker/identity.hpp"
#include "sim/release_service/release_service.hpp"

namespace quillbox::sim::daemon {

namespace {

// Lets the C signal handler reach the server. It is set only while Server::run may be running.
Server* running_server = nullptr;

// A signal that arrives before the server exists or after it ends does nothing.
extern "C" void on_stop_signal(int) {
    if (running_server != nullptr)
        running_server->stop();
}

struct Options {
    std::string socket;
    std::optional<std::string> scenario;
    std::optional<std::string> maker;
    bool verbose = false;
};

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size())
                throw ValueError(argument + " needs a value");
            return arguments[++i];
        };
        if (argument == "--socket")
            options.socket = value();
        else if (argument == "--scenario")
            options.scenario = value();
        else if (argument == "--maker")
            options.maker = value();
        else if (argument == "--verbose")
            options.verbose = true;
        else
            throw ValueError("Unknown argument " + argument);
    }
    if (options.socket.empty())
        throw ValueError("--socket PATH is required");
    return options;
}

}  // namespace

int serve(const std::vector<std::string>& arguments) {
    auto options = parse(arguments);
    // Logging goes to stderr only after the options parse, so a bad option is reported through
    // main's single error line.
    logging::add_stream_sink(stderr);
    logging::set_threshold(options.verbose ? logging::Level::Debug : logging::Level::Info);
    const logging::Logger logger("quillbox.sim");

    auto keys = options.scenario ? load_scenario(*options.scenario)
                                 : std::vector<KeyDescription>{default_key()};
    // The keys' bootloaders take the maker's images, as real keys take the real maker's.
    if (options.maker)
        maker::provision_keys(*options.maker, keys);
    Simulator simulator;
    for (auto& key : keys)
        simulator.add_key(std::move(key));

    // The release service's address reaches the settings file before the socket opens, so that a
    // client that waits for the socket finds it there.
    std::unique_ptr<ReleaseService> releases;
    if (options.maker) {
        maker::require_identity(*options.maker);
        releases = std::make_unique<ReleaseService>(*options.maker);
        maker::set_service_port(*options.maker, releases->port());
        for (const char* op : {"release_behaviour", "release_clear", "release_status"})
            simulator.add_control_operation(op, [service = releases.get()](const auto& request) {
                return service->control(request);
            });
        logger.info("serving the releases of {} at {}", *options.maker, releases->base_url());
    }

    Server server(simulator, options.socket);
    running_server = &server;
    // Value-initialised so that sa_flags and the other fields start at zero before the handler is
    // set.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, writing to a client that has closed its end fails with an error
    // instead of killing the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    logger.info("serving {} key(s) at {}", simulator.keys().size(), server.path());
    server.run();
    // Cleared once run returns, so a late signal does not reach a server that is about to be
    // destroyed.
    running_server = nullptr;
    logger.info("stopped");
    logging::flush();
    return 0;
}

}  // namespace quillbox::sim::daemon
