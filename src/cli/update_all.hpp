#pragma once
// quillbox update --all: every connected key, one after the other, each followed by its
// identity through its restarts, and a table of how each ended.

#include "cli/command.hpp"
#include "cli/update_ui.hpp"

namespace quillbox::cli {

// Updates every connected key that is not up to date yet (a container file only the keys of its
// model; a key in its bootloader only when the request ignores the update-from-bootloader
// warning), prints the table (key, model, UUID, from, to, result) and returns the exit status:
// 0 when every key it addressed ended up to date, 1 when one failed or was left as it was,
// 3 when one was aborted and none failed.
int update_all(const Context& context, const UpdateRequest& request,
               const TerminalUpdateOptions& options);

}  // namespace quillbox::cli
