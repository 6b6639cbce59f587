// The frame the preview is shown in: a click, Space or Enter plays or pauses
// it, and a screen reader finds it as a button that does so.
#pragma once

#include <QFrame>

class PreviewPane : public QFrame {
    Q_OBJECT

public:
    explicit PreviewPane(QWidget* parent = nullptr);

    // The focus mark shows only while focus came by the keyboard.
    bool ShowsFocusMark() const { return hasFocus() && focusMarkWanted_; }

signals:
    // Play or pause, asked for by a click, a key or an assistive tool.
    void activated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void MarkChanged();

    bool pressed_ = false;
    bool focusMarkWanted_ = false;
};
