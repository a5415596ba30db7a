#pragma once
// What every job of the Passwords tab shares: the key it works on, one opening of the key per
// step, inner jobs whose report the job waits for, and continuations that never let a failure
// leave the job unfinished.

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "quillbox/cantrel/device.hpp"
#include "quillbox/model.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/worker.hpp"

namespace quillboxapp {

class PinCache;
class PinUi;

class SecretsJob : public Job {
    Q_OBJECT
  public:
    SecretsJob(CommonUi& common_ui, DeviceDataPtr data);

    const DeviceDataPtr& data() const noexcept { return data_; }
    DeviceDataPtr key() const override { return data_; }

    // Whether the job ended with its own report (rather than an error, a failure or silently).
    bool reported() const noexcept { return reported_; }

  protected:
    // Emits the job's report (which ends the job) and marks it as reported first, so that an
    // outer job can tell a report from any other end. A successful report replaces an earlier
    // error of the same job class on the status line.
    template <class Emit>
    void report(Emit&& emit_report, bool success = true) {
        reported_ = true;
        if (success)
            report_success();
        std::forward<Emit>(emit_report)();
    }

    // Ends the job without a report.
    void end_silently() { abandon(); }

    // Opens the key for one step, runs `step` with a fresh secrets app and closes the key again
    // before returning the step's result. When the key is not a Quillbox 3 the job ends without a
    // result and nothing is returned. Failures leave with the key closed.
    template <class Step>
    auto on_key(Step&& step) {
        using Result = std::invoke_result_t<Step, quillbox::qb3::SecretsApp&>;
        if constexpr (std::is_void_v<Result>) {
            return on_key([&](quillbox::qb3::SecretsApp& app) {
                step(app);
                return true;
            });
        } else {
            std::optional<Result> result;
            {
                const std::unique_ptr<quillbox::cantrel::CantrelDevice> device = data_->open();
                if (device->model() != quillbox::Model::QB3) {
                    end_silently();
                    return result;
                }
                quillbox::qb3::SecretsApp app(*device);
                result.emplace(step(app));
            }
            return result;
        }
    }

    // Runs `child` as an inner job. When it reports through `signal`, `handler` continues this
    // job; when it ends any other way (an error, a failure, a key that is not a Quillbox 3) this
    // job ends too, so that the worker is released.
    template <class Child, class Signal, class Handler>
    void spawn_then(std::unique_ptr<Child> child, Signal signal, Handler handler) {
        Child* inner = child.get();
        connect(inner, signal, this, [this, handler = std::move(handler)](auto&&... values) {
            guarded([&] { handler(std::forward<decltype(values)>(values)...); });
        });
        connect(inner, &Job::finished, this, [this, inner] {
            if (!inner->reported() && !is_finished())
                end_silently();
        });
        spawn(std::move(child));
    }

    // Runs a continuation (a dialog's answer, an inner job's report). A failure that leaves it
    // ends the job (end_after_failure), so that the worker does not stay busy.
    template <class Body>
    void guarded(Body&& body) noexcept {
        try {
            std::forward<Body>(body)();
        } catch (...) {
            end_after_failure(std::current_exception(), "job " + class_name().toStdString());
        }
    }

  private:
    DeviceDataPtr data_;
    bool reported_ = false;
};

}  // namespace quillboxapp
