/*
 * Gives assistive tools a readable, unchangeable view of a widget's text. The base class builds
 * its text answers on Content(), which a subclass supplies, and has neither caret nor selection;
 * the line-edit subclass reads the field itself and adds both. A factory, installed once for the
 * process, picks that subclass when Qt asks for the interface of a read-only line edit.
 */
#include "accessible_text.h"

#include <QLineEdit>

ReadOnlyTextAccessible::ReadOnlyTextAccessible(QWidget* widget, QAccessible::Role role)
    : QAccessibleWidget(widget, role) {}

void* ReadOnlyTextAccessible::interface_cast(QAccessible::InterfaceType t) {
    // The cast must come before the conversion to void*: with two base classes, the text interface
    // sits at its own address inside the object.
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State ReadOnlyTextAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.editable = false;
    return s;
}

void ReadOnlyTextAccessible::selection(int, int* startOffset, int* endOffset) const { *startOffset = *endOffset = 0; }
int ReadOnlyTextAccessible::selectionCount() const { return 0; }
void ReadOnlyTextAccessible::addSelection(int, int) {}
void ReadOnlyTextAccessible::removeSelection(int) {}
void ReadOnlyTextAccessible::setSelection(int, int, int) {}
int ReadOnlyTextAccessible::cursorPosition() const { return 0; }
void ReadOnlyTextAccessible::setCursorPosition(int) {}

// The end offset is exclusive, and mid() clips one past the end: on "Movie", 2 to 99 gives "vie".
// A negative or reversed range gives an empty string.
QString ReadOnlyTextAccessible::text(int startOffset, int endOffset) const {
    const QString all = Content();
    if (startOffset < 0 || endOffset < startOffset || startOffset > all.size()) return QString();
    return all.mid(startOffset, endOffset - startOffset);
}

int ReadOnlyTextAccessible::characterCount() const { return int(Content().size()); }
QRect ReadOnlyTextAccessible::characterRect(int) const { return QRect(); }
int ReadOnlyTextAccessible::offsetAtPoint(const QPoint&) const { return -1; }
void ReadOnlyTextAccessible::scrollToSubstring(int, int) {}

QString ReadOnlyTextAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    // One run without attributes over the whole text.
    *startOffset = offset < 0 ? -1 : 0;
    *endOffset = offset < 0 ? -1 : characterCount();
    return QString();
}

namespace {

class ReadOnlyFieldAccessible : public ReadOnlyTextAccessible {
public:
    explicit ReadOnlyFieldAccessible(QLineEdit* field) : ReadOnlyTextAccessible(field, QAccessible::EditableText) {}

    QString Content() const override { return Field()->text(); }

    // This hides the two-offset text() by name in this class, but callers through the text
    // interface still reach it, as it is virtual.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Content();
        return ReadOnlyTextAccessible::text(t);
    }

    // The caret and the selection, which a read-only field still has.
    int cursorPosition() const override { return Field()->cursorPosition(); }
    void setCursorPosition(int position) override { Field()->setCursorPosition(position); }
    int selectionCount() const override { return Field()->hasSelectedText() ? 1 : 0; }
    void selection(int index, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // A line edit has at most one selection, so index 0 is the only valid one; for others both
        // offsets stay 0.
        if (index != 0 || !Field()->hasSelectedText()) return;
        *startOffset = Field()->selectionStart();
        *endOffset = *startOffset + int(Field()->selectedText().size());
    }
    void setSelection(int, int startOffset, int endOffset) override {
        // QLineEdit takes a start and a length, so offsets 2 to 5 become start 2, length 3.
        Field()->setSelection(startOffset, endOffset - startOffset);
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { Field()->deselect(); }

private:
    QLineEdit* Field() const { return static_cast<QLineEdit*>(widget()); }
};

QAccessibleInterface* ReadOnlyFieldFactory(const QString& key, QObject* object) {
    if (key != QLatin1String("QLineEdit")) return nullptr;
    auto* field = qobject_cast<QLineEdit*>(object);
    // Returning null leaves an editable field to the other factories, Qt's own included.
    if (field == nullptr || !field->isReadOnly()) return nullptr;
    return new ReadOnlyFieldAccessible(field);
}

}  // namespace

void InstallReadOnlyFieldAccessibility() {
    // The comma expression runs the install as part of initialising the static, so repeated calls
    // register the factory once.
    static const bool installed = (QAccessible::installFactory(&ReadOnlyFieldFactory), true);
    Q_UNUSED(installed);
}
