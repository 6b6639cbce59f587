// A picture that fades in step by step over what lies under it, then stays.
// Screen readers take it as a graphic named by its accessible name, or
// "Corvane" without one.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

class QTimer;

class FadingPicture : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSteps = 52;  // alpha 0, 5, 10 ... 255
    static constexpr int kAlphaStep = 5;

    explicit FadingPicture(QWidget* parent = nullptr);

    // Sizes the control to the bitmap (its position stays) and starts the fade,
    // one step every stepMs milliseconds; a fade in progress starts over. A null
    // bitmap stops any fade and shows nothing.
    void StartFade(QPixmap bitmap, int stepMs = 100);

    bool IsFadeDone() const { return fade_done; }
    // How many of the steps have been drawn so far.
    int StepsDrawn() const { return steps_drawn; }

    QSize sizeHint() const override;

signals:
    void fadeFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Step();

    QPixmap bitmap;
    QImage canvas;  // what the steps have built so far
    QTimer* timer = nullptr;
    int steps_drawn = 0;
    bool fade_done = false;
};
