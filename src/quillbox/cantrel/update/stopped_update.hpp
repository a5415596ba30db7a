#pragma once
// What an update that stopped left the key in, in words for the user, by how far it came: the
// first half of the line a user interface adds under the failure. The second half names the way
// to finish the update, which is the user interface's own (a button of the window, a command of
// the companion).

#include <optional>
#include <string>

#include "quillbox/cantrel/update/update_ui.hpp"

namespace quillbox::cantrel {

struct StoppedUpdate {
    enum class Next {
        Nothing,               // plugged back in, the key starts by itself
        Finish,                // finish the update from the key's bootloader
        FinishIfInBootloader,  // the same, should the key come back in its bootloader
    };
    // What happened to the key ("The firmware was not completely written: ...").
    std::string state;
    Next next = Next::Nothing;
    // Whether the key may have to be plugged back in before it is finished.
    bool replug_first = false;
};

// Nothing when the key is as it was before the update (it never restarted).
std::optional<StoppedUpdate> stopped_update(UpdateStage stage, bool started_in_bootloader);

}  // namespace quillbox::cantrel
