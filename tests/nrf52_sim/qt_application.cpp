// The application object QSerialPort wants while the tests open the virtual bootloaders' terminals.
#include "qt_application_environment.hpp"
