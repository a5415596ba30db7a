#pragma once
// The application object. Its event dispatch is the outermost boundary of every slot and event
// handler on every thread with an event loop: a failure that escapes one is reported here, once,
// and the loop carries on. A job whose slot failed is ended so that its worker is free again.

#include <QApplication>

namespace quillboxapp {

class Application : public QApplication {
    Q_OBJECT
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quillboxapp
