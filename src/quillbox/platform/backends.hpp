#pragma once
// Factories of the concrete backends; platform.cpp picks among them once per process.

#include <functional>
#include <memory>
#include <string>

#include "quillbox/platform/platform.hpp"

namespace quillbox::platform {

// Real HID devices through hidapi (hidraw on Linux).
std::shared_ptr<HidBackend> make_hidapi_backend();

// Serial ports through QSerialPort; the port list from the system.
std::shared_ptr<SerialBackend> make_qt_serial_backend();
// Opens one port through QSerialPort (also the simulator's pseudo-terminals).
std::unique_ptr<SerialPort> open_qt_serial_port(const std::string& port,
                                                const SerialPortSettings& settings);

// Real USB hot-plug events through libudev.
std::unique_ptr<HotplugMonitor> make_udev_hotplug_monitor();

class SimulatorClient;
// A new connection to a simulator daemon, for one listing, one open device or one monitor.
using SimulatorConnector = std::function<std::unique_ptr<SimulatorClient>()>;

// The serial ports of a simulator daemon: listed by the daemon, opened through QSerialPort.
std::shared_ptr<SerialBackend> make_simulator_serial_backend(const std::string& socket_path);
std::shared_ptr<SerialBackend> make_simulator_serial_backend(SimulatorConnector connect);

// The virtual keys of a simulator daemon listening on the Unix socket `socket_path`.
Platform make_simulator_platform(const std::string& socket_path);
// The same over connections made by `connect` (tests, fuzzing).
Platform make_simulator_platform(SimulatorConnector connect);

}  // namespace quillbox::platform
