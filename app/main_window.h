// The program's only top-level window: frameless, shaped by its background
// picture, dragged by any point, with an icon button for every command.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>

#include <memory>

#include "conversion_job.h"
#include "source_state.h"

class CRangeSlider;
class FadingPicture;
class IconButton;
class PowerSettingsGuard;
class QFrame;
class SkinEngine;
class TextLabel;
class VideoComponent;

class MainWindow : public QDialog {
    Q_OBJECT

public:
    // Control ids; each control's object name is "control<id>".
    enum ControlId {
        kExit = 1004,
        kOutputSettings = 1005,
        kHelp = 1006,
        kOpen = 1008,
        kStart = 1009,
        kMinimize = 1011,
        kRangeSlider = 1012,
        kStop = 1013,
        kShowStatus = 1065,
        kPreviewPane = 1066,
        kVersionLabel = 1067,
        kFadingPicture = 1000,
    };
    static constexpr int kWidth = 332;
    static constexpr int kHeight = 575;

    // Sets the current directory to the settings folder and clears the
    // output folder. The skin, when given, must outlive the window; the
    // splash, when given, is closed once the window is set up.
    explicit MainWindow(const SkinEngine* skin = nullptr, QWidget* splash = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    static QString ControlName(int id);
    QWidget* Control(int id) const;

    bool Busy() const { return busy_; }
    // The run path sets this for the length of a conversion.
    void SetBusy(bool busy) { busy_ = busy; }
    bool CancelRequested() const { return cancel_; }
    bool StatusVisible() const { return statusVisible_; }

    SourceState& Source() { return source_; }
    ConversionJob& Job() { return job_; }
    VideoComponent* Component() const { return component_; }
    CRangeSlider* RangeSlider() const { return slider_; }

    // "%s/%s.%s" of the output folder, the source's base name and the
    // chosen container; also when no source is open.
    static QString DestinationPath(const QString& folder, const QString& baseName, const QString& format);

public slots:
    void Exit();
    void OutputSettings();
    void Help();
    void About();
    void Minimize();
    void Open();
    void StartConverting();
    void StopConverting();
    void ShowStatus();
    void TogglePreview();
    // Stops a run: sets the cancel flag and asks the engine and the video
    // component to stop. Does nothing more; the run unwinds where it runs.
    void Cancel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void Initialise(const SkinEngine* skin, QWidget* splash);
    IconButton* AddButton(int id, int hoverIcon, int normalIcon, const QRect& rect, const QString& tip);
    // The exit question while a run goes on; false when the user keeps it.
    bool ConfirmExitDuringRun();

    std::unique_ptr<PowerSettingsGuard> powerGuard_;
    QImage background_;
    FadingPicture* picture_ = nullptr;
    QFrame* previewPane_ = nullptr;
    VideoComponent* component_ = nullptr;
    CRangeSlider* slider_ = nullptr;
    TextLabel* versionLabel_ = nullptr;
    IconButton* startButton_ = nullptr;
    IconButton* stopButton_ = nullptr;

    SourceState source_;
    ConversionJob job_;
    bool busy_ = false;
    bool cancel_ = false;
    bool statusVisible_ = false;

    bool dragging_ = false;
    QPoint dragOffset_;
};
