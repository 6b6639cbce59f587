// The preview of the open source inside the main window's preview pane: a
// still frame at a chosen position, and playing from there up to a stop
// position, with sound when the machine has an audio output.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QWidget;

class PreviewPlayer : public QObject {
    Q_OBJECT

public:
    enum State { kStopped = 0, kPaused = 1, kRunning = 2 };

    // The video is drawn inside pane (filling it, the picture's aspect kept).
    explicit PreviewPlayer(QWidget* pane, QObject* parent = nullptr);
    ~PreviewPlayer() override;

    // Tears down any earlier preview, then opens the file and prepares
    // playing it. False (and not ready) when the file cannot be opened or
    // holds no picture to show.
    bool Build(const QString& path);
    // Stops and releases everything; not ready afterwards.
    void TearDown();
    bool Ready() const;
    // The file the preview shows; empty when not ready.
    QString Path() const;

    // Seconds of the source; 0 when not ready.
    double Duration() const;

    // Sets the current and the stop position (seconds, absolute) and shows
    // the frame at the current position, leaving the state stopped.
    void ShowFrameAt(double position, double stopPosition);
    // Plays from the current position; paused playing goes on from where it
    // paused. Reaching the stop position sends completed().
    void Run();
    void Pause();
    void Stop();
    State GetState() const;

    // Where playing is (seconds); for tests and the window.
    double Position() const;

signals:
    // Playing reached the stop position or the end of the file.
    void completed();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
