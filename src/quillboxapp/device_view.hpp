#pragma once
// What the main window needs of a tab: its title and widget, its signal groups and worker, and
// the two calls that show a key or none.

#include <QString>

#include <memory>

class QWidget;

namespace quillboxapp {

class CommonUi;
class DeviceData;
class Worker;

using DeviceDataPtr = std::shared_ptr<DeviceData>;

class DeviceView {
  public:
    virtual ~DeviceView() = default;

    virtual CommonUi& common_ui() = 0;
    virtual QString title() const = 0;
    // The widget the window puts into the tab.
    virtual QWidget* widget() = 0;
    // The view's background worker, or none for a view without background work.
    virtual Worker* worker() = 0;

    // Back to the state without a key.
    virtual void reset() = 0;
    // Shows the key of `data`. Nothing happens when `data` is the record already shown (the same
    // record object) and `force` is false.
    virtual void refresh(const DeviceDataPtr& data, bool force = false) = 0;

    // Asks the worker's thread to finish after the call it is running; does not wait.
    virtual void request_stop() = 0;
    // Waits until the worker's thread has finished.
    virtual void wait_stopped() = 0;
};

}  // namespace quillboxapp

#include <QMetaType>
Q_DECLARE_METATYPE(quillboxapp::DeviceDataPtr)
