/*
 * Runs firmware updates off the GUI thread. Each OverviewWorker slot builds one UpdateDevice job,
 * with an image file when one was chosen, wires that job's result to its own device_updated signal
 * and hands the job to the inherited run. The job's run calls the key's update with its UpdateGUI
 * and emits the result, which also ends the job.
 */
#include "quillboxapp/overview_tab/worker.hpp"

#include "quillboxapp/device_data.hpp"

namespace quillboxapp {

UpdateDevice::UpdateDevice(CommonUi& common_ui, DeviceDataPtr data, bool is_qubesos)
    : Job(common_ui),
      data_(std::move(data)),
      is_qubesos_(is_qubesos),
      update_gui_(common_ui, data_->model(), is_qubesos) {
    // Emitting the result is what marks the job finished, so run needs no separate finish call
    // after it.
    connect(this, &UpdateDevice::device_updated, this, &Job::finished);
    // The prompt's answer reaches the UpdateGUI while the update waits for it; cleanup removes
    // this connection again.
    connect(common_ui.prompt, &PromptUi::confirmed, this, &UpdateDevice::cancel_busy_wait);
}

void UpdateDevice::run() {
    // An update of a key in its bootloader finishes what an earlier update left undone.
    update_gui_.set_finishing(data_->is_bootloader());
    emit device_updated(data_->update(update_gui_, image));
}

void UpdateDevice::cancel_busy_wait(bool confirmed) {
    update_gui_.set_await_confirmation(confirmed);
}

void UpdateDevice::cleanup() {
    disconnect(common_ui().prompt, &PromptUi::confirmed, this, nullptr);
}

void OverviewWorker::start(std::unique_ptr<UpdateDevice> job) {
    connect(job.get(), &UpdateDevice::device_updated, this, &OverviewWorker::device_updated);
    run(std::move(job));
}

void OverviewWorker::update_device(const DeviceDataPtr& data, bool is_qubesos) {
    start(std::make_unique<UpdateDevice>(common_ui(), data, is_qubesos));
}

void OverviewWorker::update_device_file(const DeviceDataPtr& data, const QString& filename,
                                        bool is_qubesos) {
    auto job = std::make_unique<UpdateDevice>(common_ui(), data, is_qubesos);
    job->image = filename;
    start(std::move(job));
}

}  // namespace quillboxapp
