/*
 * Turns the stage an update stopped at into a message for the user about the key's state, what to
 * do next and whether to replug first. It returns nothing when the key was left as it was before
 * the update.
 */
#include "quillbox/cantrel/update/stopped_update.hpp"

namespace quillbox::cantrel {

std::optional<StoppedUpdate> stopped_update(UpdateStage stage, bool started_in_bootloader) {
    using Next = StoppedUpdate::Next;
    switch (stage) {
        case UpdateStage::Preparing:
        case UpdateStage::AwaitingTouch:
            // Before the restart, only a key that was already in its bootloader when the update
            // began has to be finished from there. A key that was running its firmware is
            // untouched, so it gets nothing.
            if (!started_in_bootloader)
                return std::nullopt;
            return StoppedUpdate{"The key is still in its bootloader; nothing was written to it.",
                                 Next::Finish, false};
        case UpdateStage::Restarting:
            return StoppedUpdate{
                "The key was restarting into its bootloader; nothing was written to it. Plugged "
                "back in, it starts with its old firmware or in its bootloader.",
                Next::FinishIfInBootloader, false};
        // Only this stage sets replug_first, since the write stopped with the key in its
        // bootloader.
        case UpdateStage::Installing:
            return StoppedUpdate{
                "The firmware was not completely written: the key is left in its bootloader.",
                Next::Finish, true};
        case UpdateStage::Finishing:
            return StoppedUpdate{
                "The new firmware was written, but the key did not come back to confirm it. "
                "Plugged back in, it starts with the new firmware.",
                Next::Nothing, false};
        case UpdateStage::Done:
            return std::nullopt;
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return std::nullopt;
}

}  // namespace quillbox::cantrel
