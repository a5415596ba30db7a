/*
 * Builds every signal group as a child of this object and registers PromptQuestion so that queued
 * signals can carry it.
 */
#include "quillboxapp/common_ui.hpp"

namespace quillboxapp {

CommonUi::CommonUi(QObject* parent)
    : QObject(parent),
      touch(new TouchUi(this)),
      info(new InfoUi(this)),
      progress(new ProgressUi(this)),
      prompt(new PromptUi(this)),
      gui(new GuiUi(this)),
      step(new StepUi(this)) {
    qRegisterMetaType<PromptQuestion>();
}

}  // namespace quillboxapp
