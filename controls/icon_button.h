// A push button drawn as one of two icons over a copy of the parent's
// pixels: no frame, no text. A focus ring shows while it has the keyboard
// focus, once that came by the keyboard or a key was pressed.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>

class QFontMetrics;

class IconButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kToolTipMaxWidth = 400;

    explicit IconButton(QWidget* parent = nullptr);

    // hoverPressed is drawn while the pointer is over the button or the button
    // is down, normal at all other times.
    void SetIcons(QPixmap hoverPressed, QPixmap normal);
    bool IsHovered() const { return hovered; }
    // Whether focus here would show the ring: it came, or last stayed, by
    // the keyboard.
    bool FocusRingWanted() const { return focus_ring_wanted; }

    QSize sizeHint() const override;

    // The text broken at spaces so that no line is wider than maxWidth pixels;
    // a single word wider than that keeps a line of its own.
    static QString WrapToolTip(const QString& text, const QFontMetrics& metrics, int maxWidth = kToolTipMaxWidth);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetHovered(bool on);

    QPixmap hover_icon;
    QPixmap normal_icon;
    bool hovered = false;
    bool focus_lost_to_disable = false;
    // Off until focus comes by the keyboard or a key is pressed: clicks and
    // the focus a window hands out when it opens leave the artwork as it was.
    bool focus_ring_wanted = false;
    QImage background_cache;
    bool background_cached = false;
};
