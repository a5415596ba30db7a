// Serial ports through QSerialPort. A QSerialPort is a QObject: each open port belongs to the
// thread that opened it and is used only there (the transfer runs on one thread). It is driven
// with its blocking wait calls, so no event loop needs to run.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <cerrno>

#include "quillbox/errors.hpp"
#include "quillbox/platform/backends.hpp"

namespace quillbox::platform {

namespace {

// QSerialPort registers socket notifiers, which need an event dispatcher in the calling thread.
// Threads started by QThread have one; any other thread gets one the way Qt gives it to every
// thread that runs an event loop. Without an application object there is none to give, and
// QSerialPort still works through its wait calls (Qt then warns once per port).
void ensure_event_dispatcher() {
    if (QCoreApplication::instance() != nullptr &&
        QAbstractEventDispatcher::instance(QThread::currentThread()) == nullptr) {
        QEventLoop creates_the_dispatcher;
    }
}

std::string reason(const QSerialPort& port) {
    return port.errorString().toStdString();
}

// QSerialPort's text may stem from an earlier system call; the kind of failure does not.
std::string reason_of(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::ResourceError:
            return "The serial port is gone";
        case QSerialPort::PermissionError:
            return "Permission denied";
        case QSerialPort::DeviceNotFoundError:
            return "No such serial port";
        default:
            return "Serial port error " + std::to_string(static_cast<int>(error));
    }
}

class QtSerialPort : public SerialPort {
  public:
    QtSerialPort(const std::string& name, const SerialPortSettings& settings)
        : read_timeout_(settings.read_timeout) {
        ensure_event_dispatcher();
        port_.setPortName(QString::fromStdString(name));
        port_.setBaudRate(static_cast<qint32>(settings.baud_rate));
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(settings.rts_cts ? QSerialPort::HardwareControl
                                              : QSerialPort::NoFlowControl);
        if (!port_.open(QIODevice::ReadWrite))
            throw IoError(reason(port_), EIO);
        // Bytes left from an earlier session belong to nobody now.
        port_.clear(QSerialPort::AllDirections);
    }
    ~QtSerialPort() override { close(); }

    // Small messages are gathered into fewer system calls: a transfer writes thousands of them
    // between two reads.
    void write(ByteView data) override {
        if (!port_.isOpen())
            throw IoError("The serial port is closed", EBADF);
        auto written = port_.write(reinterpret_cast<const char*>(data.data()),
                                   static_cast<qint64>(data.size()));
        if (written != static_cast<qint64>(data.size()))
            throw IoError(reason(port_), EIO);
        if (port_.bytesToWrite() >= FLUSH_THRESHOLD)
            flush();
    }

    void flush() override {
        if (!port_.isOpen())
            throw IoError("The serial port is closed", EBADF);
        while (port_.bytesToWrite() > 0) {
            if (!port_.waitForBytesWritten(static_cast<int>(write_timeout.count())))
                throw IoError(port_.error() == QSerialPort::TimeoutError
                                  ? "Timed out writing to the serial port"
                                  : reason(port_),
                              EIO);
        }
    }

    Bytes read(std::size_t max) override {
        if (!port_.isOpen())
            throw IoError("The serial port is closed", EBADF);
        auto deadline = std::chrono::steady_clock::now() + read_timeout_;
        while (port_.bytesAvailable() == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            if (port_.waitForReadyRead(static_cast<int>(left.count())))
                continue;
            auto error = port_.error();
            port_.clearError();
            // A terminal may report data and then give none (a read of nothing, which
            // QSerialPort calls a read error): keep waiting. A port that is gone is a
            // resource error.
            if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError &&
                error != QSerialPort::ReadError)
                throw IoError(reason_of(error), EIO);
        }
        Bytes data(std::min<std::size_t>(max, static_cast<std::size_t>(port_.bytesAvailable())));
        auto got =
            port_.read(reinterpret_cast<char*>(data.data()), static_cast<qint64>(data.size()));
        if (got < 0)
            throw IoError(reason(port_), EIO);
        data.resize(static_cast<std::size_t>(got));
        return data;
    }

    void close() override {
        if (port_.isOpen())
            port_.close();
    }

  private:
    static constexpr std::chrono::milliseconds write_timeout{5000};
    static constexpr qint64 FLUSH_THRESHOLD = 4096;
    QSerialPort port_;
    std::chrono::milliseconds read_timeout_;
};

class QtSerialBackend : public SerialBackend {
  public:
    std::vector<SerialPortInfo> list_ports() override {
        std::vector<SerialPortInfo> ports;
        for (const auto& info : QSerialPortInfo::availablePorts()) {
            SerialPortInfo entry;
#ifdef _WIN32
            entry.port = info.portName().toStdString();  // COM3, not \\.\COM3
#else
            entry.port = info.systemLocation().toStdString();
#endif
            if (info.hasVendorIdentifier())
                entry.vendor_id = info.vendorIdentifier();
            if (info.hasProductIdentifier())
                entry.product_id = info.productIdentifier();
            if (!info.serialNumber().isEmpty())
                entry.serial_number = info.serialNumber().toStdString();
            ports.push_back(std::move(entry));
        }
        return ports;
    }

    std::unique_ptr<SerialPort> open(const std::string& port,
                                     const SerialPortSettings& settings) override {
        return open_qt_serial_port(port, settings);
    }
};

}  // namespace

std::unique_ptr<SerialPort> open_qt_serial_port(const std::string& port,
                                                const SerialPortSettings& settings) {
    return std::make_unique<QtSerialPort>(port, settings);
}

std::shared_ptr<SerialBackend> make_qt_serial_backend() {
    return std::make_shared<QtSerialBackend>();
}

}  // namespace quillbox::platform
