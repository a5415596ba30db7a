#include "quillboxapp/ui_loader.hpp"

#include <QCoreApplication>
#include <QStringList>
#include <QWidget>

#include "quillbox/errors.hpp"

namespace quillboxapp {

// QUiLoader loads every Qt Designer plugin of Qt's plugin folders when it is made, and one of
// them (Qt Quick's widget) brings Qt Quick and QML into the process: a third of the start-up
// time and several MiB. Our forms use Qt's own widget classes only, so the loader is made while
// the plugin folders are hidden from it. Forms load on the window's thread, before any other
// thread could look for plugins.
UiLoader::PluginFoldersHidden::PluginFoldersHidden() : saved(QCoreApplication::libraryPaths()) {
    QCoreApplication::setLibraryPaths({});
}

UiLoader::PluginFoldersHidden::~PluginFoldersHidden() {
    QCoreApplication::setLibraryPaths(saved);
}

UiLoader::UiLoader(QWidget* baseinstance, CustomWidgets custom_widgets)
    : UiLoader(baseinstance, std::move(custom_widgets), PluginFoldersHidden()) {}

UiLoader::UiLoader(QWidget* baseinstance, CustomWidgets custom_widgets, PluginFoldersHidden&&)
    : QUiLoader(baseinstance),
      baseinstance_(baseinstance),
      custom_widgets_(std::move(custom_widgets)) {}

QWidget* UiLoader::createWidget(const QString& class_name, QWidget* parent, const QString& name) {
    if (parent == nullptr && baseinstance_ != nullptr)
        return baseinstance_;
    QWidget* widget = nullptr;
    // Designer's "Line" is a QFrame the loader makes itself; it is not in its list of classes.
    if (available_.isEmpty())
        available_ = availableWidgets();
    if (available_.contains(class_name) || class_name == QLatin1String("Line")) {
        widget = QUiLoader::createWidget(class_name, parent, name);
    } else if (auto custom = custom_widgets_.find(class_name); custom != custom_widgets_.end()) {
        widget = custom->second(parent);
    } else {
        // The form builder cannot take a failure here; it is raised once the load returns.
        unknown_class_ = class_name;
        return nullptr;
    }
    if (widget != nullptr)
        widget->setObjectName(name);
    return widget;
}

QWidget* UiLoader::load_form(QIODevice& form) {
    unknown_class_.clear();
    // No parent for the top level: that is how createWidget() recognises the base instance.
    QWidget* result = load(&form, nullptr);
    if (!unknown_class_.isEmpty())
        throw quillbox::ValueError("Unknown widget class " + unknown_class_.toStdString() +
                                   ": no such custom widget was given to the form loader");
    if (result == nullptr)
        throw quillbox::ValueError("Cannot load the form: " + errorString().toStdString());
    return result;
}

}  // namespace quillboxapp
