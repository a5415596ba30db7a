#pragma once
// Qt's form loader, building a Designer form into an existing widget instead of a new one.

#include <QStringList>
#include <QUiLoader>

#include <functional>
#include <map>

namespace quillboxapp {

class UiLoader : public QUiLoader {
    Q_OBJECT
  public:
    // Constructors of promoted widget classes, by class name.
    using CustomWidgets = std::map<QString, std::function<QWidget*(QWidget* parent)>>;

    explicit UiLoader(QWidget* baseinstance, CustomWidgets custom_widgets = {});

    // Builds `form` (a form file's content) into the base instance and returns it. Throws
    // quillbox::ValueError when the form cannot be read or names an unknown widget class.
    QWidget* load_form(QIODevice& form);

    QWidget* createWidget(const QString& class_name, QWidget* parent = nullptr,
                          const QString& name = QString()) override;

  private:
    // Hides Qt's plugin folders while it lives; see the constructor.
    struct PluginFoldersHidden {
        PluginFoldersHidden();
        ~PluginFoldersHidden();
        PluginFoldersHidden(const PluginFoldersHidden&) = delete;
        PluginFoldersHidden& operator=(const PluginFoldersHidden&) = delete;
        QStringList saved;
    };
    // The guard lives until this constructor has returned.
    UiLoader(QWidget* baseinstance, CustomWidgets custom_widgets, PluginFoldersHidden&&);

    QWidget* baseinstance_;
    QStringList available_;  // the classes Qt's loader makes, asked once
    CustomWidgets custom_widgets_;
    QString unknown_class_;
};

}  // namespace quillboxapp
