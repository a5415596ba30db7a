#pragma once
// A tab whose view is not part of this build yet: it keeps the tab's place, title and states.

#include <QWidget>

#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/device_view.hpp"

namespace quillboxapp {

class PlaceholderView : public QWidget, public DeviceView {
    Q_OBJECT
  public:
    PlaceholderView(QString title, QWidget* parent = nullptr);

    CommonUi& common_ui() override { return common_ui_; }
    QString title() const override { return title_; }
    QWidget* widget() override { return this; }
    Worker* worker() override { return nullptr; }
    void reset() override {}
    void refresh(const DeviceDataPtr&, bool) override {}
    void request_stop() override {}
    void wait_stopped() override {}

  private:
    QString title_;
    CommonUi common_ui_;
};

}  // namespace quillboxapp
