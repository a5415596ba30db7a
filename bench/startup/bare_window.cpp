// The reference of the start-up benchmark: a bare Qt Widgets window of the application's size
// with two tabs, and nothing else.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* tabs = new QTabWidget(&window);
    tabs->addTab(new QLabel(QStringLiteral("first")), QStringLiteral("First"));
    tabs->addTab(new QLabel(QStringLiteral("second")), QStringLiteral("Second"));
    window.setCentralWidget(tabs);
    // The size the application's form gives its main window.
    window.resize(960, 620);
    window.show();
    return QApplication::exec();
}
