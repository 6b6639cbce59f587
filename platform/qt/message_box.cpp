/*
 * Shows modal message boxes, either with standard buttons or with the caller's own, and turns the
 * button pressed into an answer or an index. A hook, when installed, answers both kinds before any
 * dialog is built. Otherwise the box is filled completely, then given a scrolling text area if the
 * text is tall, fitted to the screen and run. That order matters because the scrolling step
 * measures the finished label.
 */
#include "message_box.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <utility>
#include <vector>

#include "window_fit.h"

namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// A text taller than the screen leaves room can be scrolled: the box keeps
// its buttons on the screen.
void ScrollLongText(QMessageBox& box) {
    // The label is found by the object name Qt gives it inside QMessageBox. When the label, the
    // grid or a screen is not found, the box simply keeps its normal layout.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    if (!label || !grid || !screen) return;
    // The text may take half the usable screen height: with 1000 pixels available, a label of up
    // to 500 stays as it is and a taller one scrolls.
    const int room = screen->availableGeometry().height() / 2;
    if (label->sizeHint().height() <= room) return;
    const int index = grid->indexOf(label);
    if (index < 0) return;
    int row = 0, column = 0, rows = 1, columns = 1;
    // The cell and span must be read before the label leaves the grid, because the scroll area
    // takes over exactly that place.
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    grid->removeWidget(label);
    auto* scroll = new QScrollArea(&box);
    scroll->setObjectName(QStringLiteral("messageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(label);
    scroll->setFixedHeight(room);
    // With the horizontal bar off, text wider than the view could not be reached, so the width
    // covers the label plus the vertical bar.
    scroll->setMinimumWidth(label->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    grid->addWidget(scroll, row, column, rows, columns);
}

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return std::exchange(Hook(), std::move(hook)); }

MessageAnswer ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageButtons buttons,
                             MessageIcon icon) {
    // Only the standard answer of the reply counts here; a choice index in it is ignored.
    if (Hook()) return Hook()(MessageBoxRequest{owner, caption, text, buttons, icon}).answer;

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
    ScrollLongText(box);
    KeepOnScreen(&box);
    box.exec();
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (box.clickedButton() == box.button(QMessageBox::Yes)) return MessageAnswer::Yes;
    // On a three-button box whatever is neither Yes nor No counts as Cancel, so closing the window
    // never passes for a No.
    if (buttons == MessageButtons::YesNoCancel && box.clickedButton() != box.button(QMessageBox::No))
        return MessageAnswer::Cancel;
    return MessageAnswer::No;
}

int ShowChoiceBox(QWidget* owner, const QString& text, const QString& caption, const QStringList& choices,
                  int defaultChoice, int escapeChoice, MessageIcon icon, const QString& detail) {
    const int last = static_cast<int>(choices.size()) - 1;
    // Brings both indexes into range: with three choices 7 becomes 2 and -1 becomes 0. With no
    // choices last is -1, and the inner max keeps the upper bound at 0, since std::clamp needs it
    // no lower than the lower bound.
    defaultChoice = std::clamp(defaultChoice, 0, std::max(last, 0));
    escapeChoice = std::clamp(escapeChoice, 0, std::max(last, 0));
    if (Hook()) {
        MessageBoxRequest request{owner, caption, text, MessageButtons::Ok, icon};
        request.choices = choices;
        request.defaultChoice = defaultChoice;
        request.escapeChoice = escapeChoice;
        request.detail = detail;
        const MessageReply reply = Hook()(request);
        // An index in range wins. The default of -1, or an index past the end, falls through to
        // the standard answer.
        if (reply.choice >= 0 && reply.choice <= last) return reply.choice;
        return reply.answer == MessageAnswer::Yes || reply.answer == MessageAnswer::Ok ? defaultChoice : escapeChoice;
    }

    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    if (!detail.isEmpty()) box.setInformativeText(detail);
    box.setIcon(ToQtIcon(icon));
    std::vector<QPushButton*> buttons;
    for (int i = 0; i <= last; ++i) {
        // Roles only order the buttons the platform's way; the answer is the
        // button itself.
        const QMessageBox::ButtonRole role = i == escapeChoice ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        buttons.push_back(box.addButton(choices[i], role));
    }
    // Without choices a single Ok button takes index 0, which is where both clamped indexes then
    // point, so the lookups below stay in range.
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons[defaultChoice]);
    box.setEscapeButton(buttons[escapeChoice]);
    ScrollLongText(box);
    KeepOnScreen(&box);
    box.exec();
    // Buttons were added in the order of choices, so the position found here is also the caller's
    // index.
    for (int i = 0; i < static_cast<int>(buttons.size()); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return escapeChoice;
}
