// Standard message boxes owned by a window, with the captions the program
// has always used, and a hook that answers them without a dialog.
#pragma once

#include <QString>
#include <QStringList>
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
    // A box of the program's own buttons (ShowChoiceBox): their texts, the
    // one Enter takes and the one Escape or closing takes. Empty otherwise.
    QStringList choices;
    int defaultChoice = 0;
    int escapeChoice = 0;
    QString detail;  // a quieter second text under the first
};

// What a hook answers: a standard answer, or the button of a choice box.
struct MessageReply {
    MessageReply(MessageAnswer a = MessageAnswer::Ok) : answer(a) {}
    static MessageReply Choice(int index) {
        MessageReply reply;
        reply.choice = index;
        return reply;
    }
    MessageAnswer answer = MessageAnswer::Ok;
    int choice = -1;  // -1: answered as a standard box
};

// A choice box answered with a standard answer takes its default choice for
// Yes and Ok and its escape choice for No and Cancel, as Enter and Escape.
using MessageBoxHook = std::function<MessageReply(const MessageBoxRequest&)>;

// Installs a hook that answers every later message box instead of a dialog;
// an empty hook brings the dialog back. Returns the hook it replaces.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Shows a modal box and returns the answer. The text is plain text, never
// markup. The first button is the default; Escape or closing the window
// answers No on a Yes/No box, Cancel on a Yes/No/Cancel box and Ok on an Ok
// box.
MessageAnswer ShowMessageBox(QWidget* owner, const QString& text, const QString& caption,
                             MessageButtons buttons = MessageButtons::Ok, MessageIcon icon = MessageIcon::None);

// Shows a modal box with the given buttons, in their order, and returns the
// index of the one chosen. Enter takes defaultChoice; Escape or closing the
// window takes escapeChoice. detail, when given, is a quieter second text.
int ShowChoiceBox(QWidget* owner, const QString& text, const QString& caption, const QStringList& choices,
                  int defaultChoice, int escapeChoice, MessageIcon icon = MessageIcon::Question,
                  const QString& detail = QString());
