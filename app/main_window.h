// The program's only top-level window: frameless, shaped by its background
// picture, dragged by any point, with an icon button for every command.
// It owns the open source, the status panel, the preview and the video
// component, and runs conversions (each planned afresh).
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QThread>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conversion_job.h"
#include "media_probe.h"
#include "open_failure.h"
#include "queue_model.h"
#include "run_controller.h"
#include "source_state.h"

class CRangeSlider;
class QScreen;
class QTimer;
class DesktopNotifier;
class FadingPicture;
class IconButton;
class PowerSettingsGuard;
class PreviewPane;
class PreviewPlayer;
class QueueDialog;
class SkinEngine;
class StatusDialog;
class TextLabel;
class VideoComponent;
struct ProgressRecord;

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
    static constexpr int kFadeBitmapId = 162;
    static constexpr int kFadeStepMsValue = 100;

    // What the open-file dialog offers.
    static const char kOpenFilter[];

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
    VideoComponent* Component() const { return component_; }
    CRangeSlider* RangeSlider() const { return slider_; }
    StatusDialog* Status() const { return status_; }
    PreviewPlayer* Preview() const { return preview_; }
    bool PreviewReady() const { return previewReady_; }

    // "%s/%s.%s" of the output folder, the source's base name and the
    // chosen container; also when no source is open.
    static QString DestinationPath(const QString& folder, const QString& baseName, const QString& format);
    // The file name without its extension (the whole name when it has
    // none).
    static QString BaseName(const QString& path);
    // RealMedia ("rm" in the extension, as written) goes through the
    // pre-conversion first.
    static bool NeedsPreConversion(const QString& path);
    // Codec threads for a conversion: the stored setting, else one per core.
    static int ConversionThreads();
    // Where the pre-conversion's intermediate files go.
    static QString IntermediateFolder();
    // Where the open dialog starts: the folder last opened from, else the
    // Videos folder, else home.
    static QString OpenFolder();
    // The size the window is drawn at on that screen: 1, or less where the
    // window and its panel would not fit the screen's available area.
    static double FitScale(const QScreen* screen);
    double Scale() const { return scale_; }

    // Probes the file and makes it the open source; false (with a message,
    // unless quiet, and the cause in *cause) when it cannot be opened, the
    // previous source staying.
    bool LoadSource(const QString& path, bool quiet = false, OpenFailureCause* cause = nullptr);
    // Opens a file as the open command does after its dialog: the queue is
    // that file alone.
    void OpenPath(const QString& path);
    // Several files: they become the queue, the first that opens is shown,
    // all are converted in turn by Start.
    void OpenPaths(const QStringList& paths);
    // Files handed over from outside (the command line, a second launch):
    // opened as if picked in the open dialog, once no run is going on.
    void OpenFromOutside(const QStringList& paths);

    // ---- the queue: the open file, or the files opened together ----
    QueueModel* QueueList() const { return queue_; }
    // Every file of the queue, in its order.
    QStringList Queue() const { return queue_->Paths(); }
    QueueDialog* QueueWindow() const { return queueDialog_; }
    // The whole queue's progress as the queue window and the tool tip say
    // it: files ended, percent of the whole run, time left; between runs,
    // how many files are in which state.
    QString QueueFigures() const;
    // The same for the panel, in two short lines.
    QString PanelQueueText() const;

    // What a run does with outputs that are there before it: asked once,
    // before anything runs, and kept for that run alone.
    enum class ExistingOutputs { NotAsked, Replace, KeepBoth, Skip };
    ExistingOutputs RunChoice() const { return runChoice_; }

    // The engine's progress callback; context is the window.
    static int OnEngineProgress(ProgressRecord* record, void* context);
    // Rewrites the progress labels from the source record, while the status
    // panel shows.
    void RefreshStatus();

public slots:
    void Exit();
    void OutputSettings();
    void Help();
    void About();
    // The window's menu (About), at a point on the screen.
    void ShowWindowMenu(const QPoint& globalPos);
    void Minimize();
    void Open();
    void StartConverting();
    void StopConverting();
    void ShowStatus();
    void TogglePreview();
    // The queue window, docked beside the panel where there is room.
    void ShowQueue();
    // Adds files at the end of the queue (they join a run going on); a
    // file that cannot be opened is listed with its cause.
    void AddToQueue(const QStringList& paths);
    void AddFilesFromDialog();
    // Takes a file out of the queue (not the one converting); when it was on
    // show, the next one shows.
    void RemoveFromQueue(int row);
    void MoveInQueue(int from, int to);
    void ClearFinished();
    // Shows that file of the queue: its preview, its figures, its part.
    // False (the file marked failed with its cause) when it cannot be opened.
    bool ShowQueueItem(int id);
    // Stops a run, a queue's whole run with it: sets the cancel flag and
    // asks the engine and the video component to stop. Does nothing more;
    // the run unwinds where it runs.
    void Cancel();
    // Stops only the file being converted; a queue goes on with the next.
    void StopCurrentFile();

signals:
    // A run has ended (finished, failed or stopped) and its messages have
    // been shown.
    void runEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Initialise(QWidget* splash);
    void FitToScreen();
    IconButton* AddButton(int id, int hoverIcon, int normalIcon, const QRect& rect, const QString& tip,
                          const QString& name);
    // The exit question while a run goes on; false when the user keeps it.
    bool ConfirmExitDuringRun();

    void ShowMediaInformation();
    // The output's expected size for the part and the settings chosen.
    // When the source's pictures have not been tried with these settings
    // yet, the trial runs beside the events and the size is told when it
    // ends (mayTry false: the asked rate's figure is told instead).
    void ShowExpectedSize(bool mayTry = true);
    void RunSizeTrial(const RunRequest& request);
    // Zeroes the run figures and empties their labels in the panel.
    void ResetProgressFigures();
    void OnRangeChanged(int what, int final);
    void BuildPreview();
    void TearDownPreview();
    void SeekPreview(double position);
    void StopPreview();
    void MoveStatus();
    void HideStatus();

    void PreConvert();
    void OnComponentProgress(double position, double total);
    void OnComponentFinished();
    // What the person is told after a run; empty when the output is good.
    QString FailureText(const RunOutcome& outcome) const;
    void ShowProgress(const ProgressFigures& figures);
    // The questions before a run, all of them before anything runs: which
    // files it takes and what becomes of outputs already there. False when
    // the person cancels or nothing can run.
    bool SettleBeforeRun();
    // Converts the open source, replacing a file under its name only with
    // consent; false when it was stopped before the engine.
    bool ConvertCurrent(bool replace, RunOutcome* outcome);
    // Works through the files the run takes, never stopping for a question.
    void RunQueue();
    // Records what became of the file.
    void Record(int id, bool ran, const RunOutcome& outcome);
    void EndSingle(bool ran, const RunOutcome& outcome);
    void EndQueue();
    // A line of the queue's summary for one file.
    QString EndingLine(const QueueItem& item) const;
    void ShowQueuePosition();
    // The file of the queue is the one the window shows now.
    void ApplyPart(const QueueItem& item);
    // No file on show: the window as it starts.
    void ClearSource();
    // Offers to delete the shorter files stopped runs kept; deletes only the
    // very files written (the same size and time).
    void DeleteStoppedOutputs();
    // Sets the window's tip, and the tip on the screen while it shows.
    void SetWindowTip(const QString& tip);
    // The whole run's time left in seconds; below 0 while not known.
    double QueueSecondsLeft() const;
    void ShowItemProgress(double percent);
    // Start or Stop on show, focus following; Open and Settings only while
    // no run goes on.
    void ShowRunning(bool running);
    // The desktop's notification, the task bar's progress and the window's
    // tool tip; a negative fraction ends the progress.
    void Tell(const QString& summary, const QString& body, const QString& outputOrFolder, bool failed = false,
              bool offerDelete = false);
    // The whole run's progress in the panel, the queue window, the task bar
    // and the tool tip; ended, it clears the task bar and the tip.
    void ShowRunProgress(bool ended = false);
    void AddToItunes();
    void ShutDown();

    const SkinEngine* skin_ = nullptr;
    std::unique_ptr<PowerSettingsGuard> powerGuard_;
    QImage background_;         // its key colour gives the shape
    QImage paintedBackground_;  // as drawn: without the key colour
    FadingPicture* picture_ = nullptr;
    PreviewPane* previewPane_ = nullptr;
    PreviewPlayer* preview_ = nullptr;
    bool previewReady_ = false;
    VideoComponent* component_ = nullptr;
    CRangeSlider* slider_ = nullptr;
    bool settingSlider_ = false;
    TextLabel* versionLabel_ = nullptr;
    IconButton* startButton_ = nullptr;
    IconButton* stopButton_ = nullptr;
    IconButton* statusButton_ = nullptr;
    StatusDialog* status_ = nullptr;

    QStringList fromOutside_;  // handed over during a run, opened after it
    QueueModel* queue_ = nullptr;
    QueueDialog* queueDialog_ = nullptr;
    bool stopQueue_ = false;
    bool exiting_ = false;  // the window goes: no message after the run
    ExistingOutputs runChoice_ = ExistingOutputs::NotAsked;
    std::set<std::string> written_;  // outputs this run wrote: a later file takes another name
    int64_t queueStartMs_ = 0;
    struct KeptFile {
        QString path;
        qint64 bytes = 0;
        QDateTime modified;
    };
    std::vector<KeptFile> stoppedOutputs_;  // offered for deletion

    SourceState source_;
    MediaInfo probe_;  // the open source as probed
    QThread* sizeTrial_ = nullptr;  // at most one at a time
    bool sizeTrialAgain_ = false;   // the request changed while it ran
    bool busy_ = false;
    bool cancel_ = false;
    bool statusVisible_ = false;
    int64_t runStartMs_ = 0;
    int64_t engineStartMs_ = 0;

    QElapsedTimer dialogClosed_;  // since the open dialog last closed
    double scale_ = 1.0;
    struct ButtonIcons {
        IconButton* button;
        QPixmap hover, normal;
    };
    std::vector<ButtonIcons> buttonIcons_;  // as designed, for drawing smaller
    DesktopNotifier* notifier_ = nullptr;

    QTimer* progressTicks_ = nullptr;  // while a run goes on
    IconButton* openButton_ = nullptr;
    IconButton* settingsButton_ = nullptr;

    bool dragging_ = false;
    QPoint dragOffset_;
};
