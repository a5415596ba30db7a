// Serial ports of the key simulator: the daemon lists them, and since they are pseudo-terminals
// on this machine they are opened exactly like real ports.
#include "quillbox/platform/simulator_serial.hpp"

#include <cerrno>

#include "quillbox/errors.hpp"
#include "quillbox/platform/backends.hpp"
#include "quillbox/platform/simulator_client.hpp"

namespace quillbox::platform {

namespace simproto {

// Optional members are written only when set, so a missing vendor, product or serial number stays
// absent rather than being sent as null or 0.
nlohmann::json serial_port_to_json(const SerialPortInfo& port) {
    nlohmann::json json{{"port", port.port}};
    if (port.vendor_id)
        json["vendor_id"] = *port.vendor_id;
    if (port.product_id)
        json["product_id"] = *port.product_id;
    if (port.serial_number)
        json["serial_number"] = *port.serial_number;
    return json;
}

SerialPortInfo serial_port_from_json(const nlohmann::json& port) {
    try {
        SerialPortInfo info;
        // at() throws when "port" is missing and get throws for a wrong type. Both end in the
        // catch below as one IoError with EPROTO.
        info.port = port.at("port").get<std::string>();
        if (port.contains("vendor_id"))
            info.vendor_id = port["vendor_id"].get<std::uint16_t>();
        if (port.contains("product_id"))
            info.product_id = port["product_id"].get<std::uint16_t>();
        if (port.contains("serial_number"))
            info.serial_number = port["serial_number"].get<std::string>();
        return info;
    } catch (const nlohmann::json::exception&) {
        throw IoError("The key simulator sent a malformed serial port description", EPROTO);
    }
}

}  // namespace simproto

namespace {

class SimulatorSerialBackend : public SerialBackend {
  public:
    explicit SimulatorSerialBackend(SimulatorConnector connect) : connect_(std::move(connect)) {}

    std::vector<SerialPortInfo> list_ports() override {
        // Each listing opens a fresh client through the connector and asks the daemon for its
        // ports.
        auto client = connect_();
        auto response = client->request({{"op", "serial_ports"}});
        // The daemon's answer is checked before use: without a "ports" array, the reply is refused
        // as a protocol error rather than read as an empty list.
        if (!response.contains("ports") || !response["ports"].is_array())
            throw IoError("The key simulator sent a malformed serial port list", EPROTO);
        std::vector<SerialPortInfo> ports;
        for (const auto& port : response["ports"])
            ports.push_back(simproto::serial_port_from_json(port));
        return ports;
    }

    std::unique_ptr<SerialPort> open(const std::string& port,
                                     const SerialPortSettings& settings) override {
        // The daemon takes no part in opening: the ports it lists are local pseudo-terminals,
        // opened by the same Qt serial code as real hardware.
        return open_qt_serial_port(port, settings);
    }

  private:
    SimulatorConnector connect_;
};

}  // namespace

std::shared_ptr<SerialBackend> make_simulator_serial_backend(SimulatorConnector connect) {
    return std::make_shared<SimulatorSerialBackend>(std::move(connect));
}

std::shared_ptr<SerialBackend> make_simulator_serial_backend(const std::string& socket_path) {
    // The path is captured by value, so the connector does not depend on the caller's string, and
    // each call makes a new SimulatorClient.
    return make_simulator_serial_backend(
        [socket_path] { return std::make_unique<SimulatorClient>(socket_path); });
}

}  // namespace quillbox::platform
