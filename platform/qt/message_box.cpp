#include "message_box.h"

#include <QMessageBox>

#include <utility>

namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return std::exchange(Hook(), std::move(hook)); }

MessageAnswer ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageButtons buttons,
                             MessageIcon icon) {
    if (Hook()) return Hook()(MessageBoxRequest{owner, caption, text, buttons, icon});

    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);  // paths and user texts must never be read as markup
    box.setText(text);
    box.setIcon(ToQtIcon(icon));
    if (buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else if (buttons == MessageButtons::YesNoCancel) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    box.exec();
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (box.clickedButton() == box.button(QMessageBox::Yes)) return MessageAnswer::Yes;
    if (buttons == MessageButtons::YesNoCancel && box.clickedButton() != box.button(QMessageBox::No))
        return MessageAnswer::Cancel;
    return MessageAnswer::No;
}
