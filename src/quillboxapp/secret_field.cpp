/*
 * Empties a line edit and overwrites its former text's buffer, but only when the copy held here is
 * the last reference to that buffer.
 */
#include "quillboxapp/secret_field.hpp"

#include <QLineEdit>
#include <QString>

#include "quillbox/secure_bytes.hpp"

namespace quillboxapp {

void wipe_secret_field(QLineEdit* field) {
    if (field == nullptr)
        return;
    QString held = field->text();  // shares the field's buffer
    field->setText(QString());
    if (!held.isEmpty() && held.isDetached())
        quillbox::secure_wipe(held.data(), static_cast<std::size_t>(held.size()) * sizeof(QChar));
}

}  // namespace quillboxapp
