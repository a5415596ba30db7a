#pragma once
// What the application does before it shows its window.

#include <memory>

#include "quillboxapp/logger.hpp"

namespace quillboxapp {

// Turns core dumps off, starts the run's logging and only then reads the settings, so that what
// the settings have to say (an override of a trust anchor) reaches the log file. Throws when the
// log file cannot be made or the settings file is malformed.
std::unique_ptr<InitLogging> start_up();

}  // namespace quillboxapp
