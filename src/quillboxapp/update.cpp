#include "quillboxapp/update.hpp"

namespace quillboxapp {

QString to_qstring(UpdateStatus status) {
    switch (status) {
        case UpdateStatus::SUCCESS:
            return QStringLiteral("success");
        case UpdateStatus::ERROR:
            return QStringLiteral("error");
        case UpdateStatus::ABORTED:
            return QStringLiteral("aborted");
    }
    return QStringLiteral("error");
}

}  // namespace quillboxapp
