// The shaped panel docked beside the main window: the open source's
// properties and, during a run, the progress figures.
#pragma once

#include <QDialog>
#include <QImage>

class TextLabel;
class IconButton;
class RunProgressBar;

class StatusDialog : public QDialog {
    Q_OBJECT

public:
    enum LabelId {
        kSegmentStart = 1042,
        kSegmentEnd = 1043,
        kFrameRate = 1044,
        kPictureSize = 1045,
        kDestinationLine1 = 1046,
        kSourceLine1 = 1047,
        kEncoded = 1048,
        kSpeed = 1049,
        kOutputSize = 1050,
        kPercent = 1051,
        kPassed = 1052,
        kRemaining = 1053,
        kSourceLine2 = 1065,
        kDestinationLine2 = 1066,
        kQueue = 1067,         // which file of a queue, and the whole run: "File 2 of 3, 1 done"
        kExpectedSize = 1069,  // the output's size told before Start: "about 12.4 MB"
    };
    static constexpr int kCloseButton = 1064;
    static constexpr int kProgressBar = 1068;
    static constexpr int kWidth = 244;
    static constexpr int kHeight = 481;

    explicit StatusDialog(QWidget* parent);

    // Draws the panel smaller by f (as the main window is), once.
    void SetScale(double f);

    TextLabel* Label(int id) const;
    void SetLabel(int id, const QString& text);
    QString LabelText(int id) const;

    // How far the run is, for the eye and for screen readers.
    RunProgressBar* Progress() const { return progress_; }

signals:
    // The user closed the panel (its button or a close request).
    void closedByUser();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QImage background_;         // its key colour gives the shape
    QImage paintedBackground_;  // as drawn: without the key colour
    double scale_ = 1.0;
    RunProgressBar* progress_ = nullptr;
};
