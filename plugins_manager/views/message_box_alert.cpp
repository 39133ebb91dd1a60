#include "plugins_manager/views/message_box_alert.h"

#include <QMessageBox>
#include <QPushButton>

namespace orrery::plugins_manager::views {

platform::AlertResponse MessageBoxAlert::runModal(const platform::AlertContent& content) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(content.messageText));
    box.setInformativeText(QString::fromStdString(content.informativeText));
    QAbstractButton* first = nullptr;
    if (content.buttonTitle) first = box.addButton(QString::fromStdString(*content.buttonTitle), QMessageBox::AcceptRole);
    else first = box.addButton(QMessageBox::Ok);
    box.exec();
    // Closing by the window's close button or Escape is not a choice of the first button.
    return box.clickedButton() == first ? platform::AlertResponse::firstButton : platform::AlertResponse::other;
}

}  // namespace orrery::plugins_manager::views
