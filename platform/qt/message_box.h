// Standard message boxes owned by a window, with the captions the program
// has always used, and a hook that answers them without a dialog.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// The program's captions keep their leading spaces: they are part of the
// text users have always seen.
inline constexpr const char kErrorCaption[] = "     error";
inline constexpr const char kQuestionCaption[] = "     question";
inline constexpr const char kShortQuestionCaption[] = "    question";
inline constexpr const char kInformationCaption[] = "     Information";
inline constexpr const char kWarningCaption[] = "     Warning";

enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageIcon { None, Information, Question, Warning, Error };
enum class MessageAnswer { Ok, Yes, No, Cancel };

struct MessageBoxRequest {
    QWidget* owner = nullptr;
    QString caption;
    QString text;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
};

using MessageBoxHook = std::function<MessageAnswer(const MessageBoxRequest&)>;

// Installs a hook that answers every later message box instead of a dialog;
// an empty hook brings the dialog back. Returns the hook it replaces.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Shows a modal box and returns the answer. The text is plain text, never
// markup. The first button is the default; Escape or closing the window
// answers No on a Yes/No box, Cancel on a Yes/No/Cancel box and Ok on an Ok
// box.
MessageAnswer ShowMessageBox(QWidget* owner, const QString& text, const QString& caption,
                             MessageButtons buttons = MessageButtons::Ok, MessageIcon icon = MessageIcon::None);
