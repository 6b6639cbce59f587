/*
 * Makes a plain frame behave like a button, for the mouse, the keyboard and screen readers alike.
 * Each of the three ways ends in the activated signal; what it sets off is up to whoever is
 * connected. The event handlers also keep a flag saying whether the focus mark is wanted, and
 * MarkChanged passes the result on to the preview view inside the pane.
 */
#include "preview_pane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QChildEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "preview_view.h"

namespace {

class PreviewPaneAccessible : public QAccessibleWidget {
public:
    explicit PreviewPaneAccessible(PreviewPane* pane) : QAccessibleWidget(pane, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // The tool may still ask while the pane is disabled, so this is checked here.
        if (action == pressAction() && widget()->isEnabled()) emit static_cast<PreviewPane*>(widget())->activated();
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction()) return {QStringLiteral("Space"), QStringLiteral("Return")};
        return {};
    }
};

// Null for any other class lets Qt go on to its other factories.
QAccessibleInterface* PreviewPaneFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("PreviewPane")) return new PreviewPaneAccessible(static_cast<PreviewPane*>(object));
    return nullptr;
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent) : QFrame(parent) {
    // Before any interface of the pane is asked for, which caches it.
    static const bool factory_installed = (QAccessible::installFactory(&PreviewPaneFactory), true);
    Q_UNUSED(factory_installed);
    setFocusPolicy(Qt::StrongFocus);
}

void PreviewPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // Remembered so that a release counts as a click only if the press began here.
    pressed_ = true;
    event->accept();
}

void PreviewPane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    pressed_ = false;
    event->accept();
    // Letting go outside the pane cancels the click, as with a button.
    if (rect().contains(event->position().toPoint())) emit activated();
}

void PreviewPane::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad arrives with the keypad modifier, which must not make it a different
    // key.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    const int key = event->key();
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        if (!focusMarkWanted_) {
            focusMarkWanted_ = true;
            MarkChanged();
        }
        // A held key repeats; it is swallowed but not signalled, or playback would flicker between
        // playing and paused.
        if (!event->isAutoRepeat()) emit activated();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PreviewPane::focusInEvent(QFocusEvent* event) {
    // As the buttons do: a click, or the focus a window hands back, shows no mark.
    if (event->reason() == Qt::MouseFocusReason)
        focusMarkWanted_ = false;
    else if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        focusMarkWanted_ = true;
    QFrame::focusInEvent(event);
    MarkChanged();
}

void PreviewPane::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    MarkChanged();
}

// The polished event is used because the child is fully built by then, so the search by type in
// MarkChanged can find it.
void PreviewPane::childEvent(QChildEvent* event) {
    QFrame::childEvent(event);
    // A preview built anew while the pane has the focus shows the mark too.
    if (event->type() == QEvent::ChildPolished) MarkChanged();
}

// There may be no view yet; then just the pane repaints.
void PreviewPane::MarkChanged() {
    if (auto* view = findChild<PreviewView*>()) view->SetFocusMark(ShowsFocusMark());
    update();
}
