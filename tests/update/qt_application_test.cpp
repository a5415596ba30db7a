// The application object QSerialPort wants while whole installs open the virtual nRF52
// bootloaders' terminals.
#include "qt_application_environment.hpp"
