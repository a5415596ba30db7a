#pragma once
// How a run of the companion ends when it does not succeed: a stable code for scripts that read
// JSON ("several-keys"), an exit status for those that only look at $?, and the message in words.
//
// The table below is the one place that ties codes to statuses; the help and the manual page list
// the statuses from it.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"

namespace quillbox::cli {

enum class FailureKind {
    Failed,         // anything not named below
    Usage,          // a mistake in the command line
    Aborted,        // a question answered no; a destructive command without a terminal or --yes
    NoKey,          // no key connected
    UnknownPath,    // no key at the --path
    UnknownDevice,  // no key with the --device UUID
    SeveralKeys,    // several keys and no choice among them, or a UUID prefix that fits several
    Busy,           // the key serves another program
    WrongPin,       // a PIN the key refused, or a blocked PIN
    NotTouched,     // the key was not touched in time, or the touch was refused
    Network,        // the release service could not be reached or answered with an error
    RefusedImage,   // a firmware image or container that does not pass the checks
    Output,         // standard output cannot be written (a full disk, a closed pipe)
    Interrupted,    // Ctrl-C or a termination signal during a wait for the key
};

struct FailureClass {
    FailureKind kind;
    std::string_view code;  // "several-keys"
    int status;             // the exit status
    std::string_view meaning;
};

// Every kind, in the order of the table the manual prints.
const std::vector<FailureClass>& failure_classes();
const FailureClass& failure_class(FailureKind kind);

// The exit status of a run ended by signal `signal` while it waited (128 + the signal number).
int interrupted_status(int signal);

// A failure of the companion itself, with its kind and, for scripts, extra members of the JSON
// error ("attempts_left").
class CliFailure : public Error {
  public:
    CliFailure(FailureKind kind, std::string message, nlohmann::json details = nlohmann::json())
        : Error(std::move(message)), kind(kind), details(std::move(details)) {}
    FailureKind kind;
    nlohmann::json details;  // an object, or null
};

// The kind of any failure: a CliFailure's own, the key's busy and PIN codes, touch time-outs,
// network failures...; Failed for the rest.
FailureKind classify(const std::exception& failure);

// {"error": {"code": "...", "message": "...", ...details}}.
nlohmann::json error_document(FailureKind kind, const std::string& message,
                              const nlohmann::json& details = nlohmann::json());

}  // namespace quillbox::cli
