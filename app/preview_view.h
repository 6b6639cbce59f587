// The child widget of the preview pane that shows the pictures: it covers
// the pane's client area, follows its size, and draws the picture as large
// as fits with its aspect kept, black around it.
#pragma once

#include <QImage>
#include <QWidget>

class PreviewView : public QWidget {
    Q_OBJECT

public:
    explicit PreviewView(QWidget* pane);

    // Width / height of the picture as it should appear.
    void SetAspect(double aspect);
    double Aspect() const { return aspect_; }
    void ShowPicture(const QImage& image, double seconds);

    // Where the picture goes inside the widget.
    QRect PictureRect() const;
    // Pictures shown so far, and the time of the last one; for tests.
    int PicturesShown() const { return shown_; }
    double PictureSeconds() const { return seconds_; }
    bool HasPicture() const { return !image_.isNull(); }

    // The keyboard's focus mark around the picture, for the pane below.
    void SetFocusMark(bool on);
    bool FocusMark() const { return focusMark_; }

signals:
    void resized();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FollowPane();

    QImage image_;
    double aspect_ = 4.0 / 3.0;
    double seconds_ = 0;
    int shown_ = 0;
    bool focusMark_ = false;
};
