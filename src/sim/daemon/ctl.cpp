/*
 * Turns a ctl command line into one JSON request for a running simulator, sends it over the Unix
 * socket and prints the answer. control takes --socket out of the arguments and hands the
 * remaining words to request_for, which maps the command word to an "op" and checks the argument
 * count. number, decimal, release_behaviour and fault_request parse values and options. Any parse
 * error throws ValueError before the socket is opened.
 */
#include "ctl.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>

#include "quillbox/errors.hpp"
#include "quillbox/platform/simulator_client.hpp"

namespace quillbox::sim::daemon {

namespace {

using nlohmann::json;

// Base 0 lets stoll take decimal, 0x hexadecimal and also octal with a leading 0, so "010" gives
// 8. The whole text must be used: "250ms" stops at "m" and is refused. Out-of-range values throw
// inside stoll and end up as the same ValueError.
std::int64_t number(const std::string& text) {
    try {
        std::size_t used = 0;
        auto value = std::stoll(text, &used, 0);  // decimal, or hexadecimal with 0x
        if (used == text.size())
            return value;
    } catch (const std::exception&) {
    }
    throw ValueError("Not a number: " + text);
}

// Same rule as number, for fractions such as "1.5" or "2e3"; trailing characters are refused.
double decimal(const std::string& text) {
    try {
        std::size_t used = 0;
        auto value = std::stod(text, &used);
        if (used == text.size())
            return value;
    } catch (const std::exception&) {
    }
    throw ValueError("Not a number: " + text);
}

// release-behaviour NAME [--on api|asset] [--count N] [--size BYTES] [--body TEXT]
json release_behaviour(const std::vector<std::string>& words) {
    // Options come as flag and value pairs after the name. A flag given twice keeps its last
    // value.
    if (words.size() < 2)
        throw ValueError("release-behaviour needs the name of a behaviour");
    json request{{"op", "release_behaviour"}, {"behaviour", words[1]}};
    for (std::size_t i = 2; i < words.size(); i += 2) {
        // A flag in last position has no value and is refused rather than read past the end.
        if (i + 1 >= words.size())
            throw ValueError(words[i] + " needs a value");
        if (words[i] == "--on")
            request["on"] = words[i + 1];
        else if (words[i] == "--count")
            request["count"] = number(words[i + 1]);
        else if (words[i] == "--size")
            request["size"] = number(words[i + 1]);
        else if (words[i] == "--body")
            request["body"] = words[i + 1];
        else
            throw ValueError("Unknown option " + words[i]);
    }
    return request;
}

// "dfu-fault|rom-fault KEY FAULT [N]": N is a byte count for the faults `at_byte` names, a
// value for the others.
json fault_request(const std::string& op, const std::vector<std::string>& words,
                   const std::function<bool(const std::string&)>& at_byte) {
    // Three words without N, or four with it; the command word counts.
    if (words.size() != 3 && words.size() != 4)
        throw ValueError("Wrong number of arguments for " + words[0]);
    json request{{"op", op}, {"key", words[1]}, {"fault", words[2]}};
    // Which key the number goes under depends on the fault: "rom-fault K corrupt 100" sends bytes
    // 100, "rom-fault K slow 250" sends value 250, and "dfu-fault K drop-after 10" sends bytes 10
    // while "dfu-fault K mtu 64" sends value 64.
    if (words.size() == 4)
        request[at_byte(words[2]) ? "bytes" : "value"] = number(words[3]);
    return request;
}

// The request a command line names.
json request_for(const std::vector<std::string>& words) {
    // Checks the exact word count, command included, and throws before any JSON is built.
    auto need = [&](std::size_t count) {
        if (words.size() != count)
            throw ValueError("Wrong number of arguments for " + words[0]);
    };
    // control never passes an empty list, so at(0) does not throw here.
    const auto& command = words.at(0);
    // The comma operator runs need first, so a wrong count throws instead of returning the
    // request.
    if (command == "list")
        return need(1), json{{"op", "list_keys"}};
    if (command == "devices")
        return need(1), json{{"op", "enumerate"}};
    for (const char* simple : {"plug", "unplug", "reenumerate", "restart", "bootloader", "press",
                               "remove-key", "drop-link"}) {
        if (command != simple)
            continue;
        need(2);
        std::string op = command;
        // Socket op names use underscores: "remove-key" becomes "remove_key" and "drop-link"
        // becomes "drop_link".
        std::replace(op.begin(), op.end(), '-', '_');
        return {{"op", op}, {"key", words[1]}};
    }
    if (command == "touch") {
        // The delay form needs exactly four words with the literal "delay". "touch K delay" with
        // three words falls through and sends policy "delay" without delay_ms.
        if (words.size() == 4 && words[2] == "delay")
            return {{"op", "touch"},
                    {"key", words[1]},
                    {"policy", "delay"},
                    {"delay_ms", number(words[3])}};
        need(3);
        return {{"op", "touch"}, {"key", words[1]}, {"policy", words[2]}};
    }
    if (command == "timeout")
        return need(3), json{{"op", "user_presence_timeout"},
                             {"key", words[1]},
                             {"timeout_ms", number(words[2])}};
    if (command == "power-up")
        return need(3),
               json{{"op", "power_up"}, {"key", words[1]}, {"seconds_ago", decimal(words[2])}};
    if (command == "inject-error")
        return need(3), json{{"op", "inject_error"}, {"key", words[1]}, {"code", number(words[2])}};
    if (command == "fault")
        return need(3), json{{"op", "fault"}, {"key", words[1]}, {"fault", words[2]}};
    if (command == "serial-ports")
        return need(1), json{{"op", "serial_ports"}};
    if (command == "dfu-fault")
        return fault_request("dfu_fault", words,
                             [](const std::string& fault) { return fault == "drop-after"; });
    if (command == "rom-fault")
        return fault_request("rom_fault", words,
                             [](const std::string& fault) { return fault != "slow"; });
    if (command == "rom-packet-size")
        return need(3),
               json{{"op", "rom_max_packet_size"}, {"key", words[1]}, {"size", number(words[2])}};
    if (command == "add-key" || command == "raw") {
        need(2);
        // Parsing with exceptions turned off returns a discarded value on a syntax error instead
        // of throwing; arrays and scalars are refused as well.
        auto parsed = json::parse(words[1], nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            throw ValueError("Not a JSON object: " + words[1]);
        // raw sends the object unchanged and does not check that it has an op; add-key wraps it as
        // the description.
        return command == "raw" ? parsed : json{{"op", "add_key"}, {"description", parsed}};
    }
    if (command == "release-clear" || command == "release-status")
        return need(1),
               json{{"op", command == "release-clear" ? "release_clear" : "release_status"}};
    if (command == "release-behaviour")
        return release_behaviour(words);
    throw ValueError("Unknown command " + command + " (see quillbox-sim --help)");
}

}  // namespace

// --socket may appear anywhere, and the last one wins. A trailing "--socket" with nothing after it
// is kept as a command word.
int control(const std::vector<std::string>& arguments) {
    std::string socket;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--socket" && i + 1 < arguments.size())
            socket = arguments[++i];
        else
            words.push_back(arguments[i]);
    }
    if (socket.empty())
        throw ValueError("--socket PATH is required");
    if (words.empty())
        throw ValueError("A control command is required (see quillbox-sim --help)");
    // The request is built before connecting, so a malformed command never reaches the simulator.
    auto request = request_for(words);
    platform::SimulatorClient client(socket);
    auto response = client.request(request);
    // Drops the bookkeeping fields. An answer that held nothing else prints nothing, and the exit
    // status is 0 either way.
    response.erase("id");
    response.erase("ok");
    if (!response.empty())
        std::cout << response.dump(2) << "\n";
    return 0;
}

}  // namespace quillbox::sim::daemon
