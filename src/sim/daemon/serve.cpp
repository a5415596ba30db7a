#include "serve.hpp"

#include <csignal>
#include <cstdio>
#include <optional>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "sim/core/key/scenario.hpp"
#include "sim/core/server/server.hpp"
#include "sim/core/simulator.hpp"

namespace quillbox::sim::daemon {

namespace {

Server* running_server = nullptr;

extern "C" void on_stop_signal(int) {
    if (running_server != nullptr)
        running_server->stop();
}

struct Options {
    std::string socket;
    std::optional<std::string> scenario;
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
    logging::add_stream_sink(stderr);
    logging::set_threshold(options.verbose ? logging::Level::Debug : logging::Level::Info);
    const logging::Logger logger("quillbox.sim");

    auto keys = options.scenario ? load_scenario(*options.scenario)
                                 : std::vector<KeyDescription>{default_key()};
    Simulator simulator;
    for (auto& key : keys)
        simulator.add_key(std::move(key));

    Server server(simulator, options.socket);
    running_server = &server;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    logger.info("serving {} key(s) at {}", simulator.keys().size(), server.path());
    server.run();
    running_server = nullptr;
    logger.info("stopped");
    logging::flush();
    return 0;
}

}  // namespace quillbox::sim::daemon
