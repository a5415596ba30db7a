/*
 * Declares the update job and the overview's worker. OverviewWorker takes update requests as
 * slots, creates one UpdateDevice per request and passes that job's device_updated signal on as
 * its own.
 */
#pragma once
// The overview's background work: firmware updates.

#include <QString>

#include <memory>
#include <optional>

#include "quillboxapp/device_view.hpp"
#include "quillboxapp/update.hpp"
#include "quillboxapp/worker.hpp"

namespace quillboxapp {

class UpdateDevice : public Job {
    Q_OBJECT
  public:
    UpdateDevice(CommonUi& common_ui, DeviceDataPtr data, bool is_qubesos);

    std::optional<QString>
        image;  // a firmware container chosen by the user; absent for the latest release

    void run() override;
    void cleanup() override;
    DeviceDataPtr key() const override { return data_; }

  public slots:
    // Hands the answer of the window's prompt to the UpdateGUI of the running update.
    void cancel_busy_wait(bool confirmed);

  signals:
    void device_updated(const quillboxapp::UpdateResult& result);

  private:
    DeviceDataPtr data_;
    bool is_qubesos_;
    // It is built from data_ in the constructor, so it must be declared after data_, because
    // members are initialised in declaration order.
    UpdateGUI update_gui_;
};

class OverviewWorker : public Worker {
    Q_OBJECT
  public:
    using Worker::Worker;

  public slots:
    void update_device(const quillboxapp::DeviceDataPtr& data, bool is_qubesos);
    void update_device_file(const quillboxapp::DeviceDataPtr& data, const QString& filename,
                            bool is_qubesos);

  signals:
    void device_updated(const quillboxapp::UpdateResult& result);

  private:
    void start(std::unique_ptr<UpdateDevice> job);
};

}  // namespace quillboxapp
