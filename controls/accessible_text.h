// Text that assistive tools can read but not change: the text interface over
// a widget's shown text, and no editable part.
#pragma once

#include <QAccessibleWidget>
#include <QString>

class QLineEdit;

class ReadOnlyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    ReadOnlyTextAccessible(QWidget* widget, QAccessible::Role role);

    // The text as shown.
    virtual QString Content() const = 0;

    void* interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    using QAccessibleWidget::text;
};

// Every line edit that is read-only when its interface is first asked for
// (so before it is named or shown) tells assistive tools it is read-only,
// not editable, and offers its text to read, not to change.
void InstallReadOnlyFieldAccessibility();
