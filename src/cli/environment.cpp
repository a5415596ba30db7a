/*
 * Holds the table of environment variables and what each means, for the help and the manual. The
 * table is a function-local static vector built on the first call and returned by reference for
 * the rest of the run. It also lists variables read by other programs.
 */
#include "cli/environment.hpp"

namespace quillbox::cli {

const std::vector<EnvironmentVariable>& environment_variables() {
    // The string_views point at string literals, so entries never dangle. C++11 makes this
    // static's one-time initialisation thread-safe.
    static const std::vector<EnvironmentVariable> variables = {
        {"QUILLBOX_SIMULATOR",
         "the socket of a running key simulator: the companion then works with its virtual keys "
         "instead of the USB keys of the machine"},
        {"QUILLBOX_SETTINGS",
         "a settings file (JSON) that replaces built-in values: the release service's address, "
         "the CA trusted for it and the maker's trust anchors"},
        {"TERM", "dumb: no progress bars"},
        {"QUILLBOX_REAL",
         "not read by the companion: the source tree's scripts/run.sh takes it to run the window "
         "with the machine's keys instead of a simulator"},
        {"QBAPP_LOG",
         "read by the window application, not by the companion: its log records then also go to "
         "its standard output (the companion logs on the error stream with -v)"},
    };
    return variables;
}

}  // namespace quillbox::cli
