#pragma once
// QSerialPort, which opens the virtual nRF52 bootloaders' terminals, wants an application object
// for the event dispatcher of the thread that uses it, as the window and its workers have. A
// GoogleTest program that opens such terminals includes this header in one of its files: the
// application object then lives from before the first test to after the last.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

namespace test_support {

class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "quillbox-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

[[maybe_unused]] inline auto* const qt_application_environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace test_support
