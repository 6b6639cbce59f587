// How far a run is, drawn with the skin's track and range bar, and told to
// screen readers: its value changes with the run, and it announces itself
// on every change of its whole percent, at every whole 10 % and, while a
// run goes on, at least every few seconds, whether or not it is on show.
#pragma once

#include <QImage>
#include <QProgressBar>
#include <QtGlobal>

class RunProgressBar : public QProgressBar {
    Q_OBJECT

public:
    // Quiet runs are announced again after this long.
    static constexpr qint64 kHeartbeatMs = 3000;

    explicit RunProgressBar(QWidget* parent = nullptr);

    // A new run starts at 0.
    void Start(qint64 nowMs);
    // The run's percent (0 to 100) at nowMs; announced as said above.
    void Report(double percent, qint64 nowMs);
    // Called now and then while a run goes on: announces the value again
    // when nothing was said for kHeartbeatMs.
    void Tick(qint64 nowMs);

    // Images drawn instead of the skin's; a null image falls back to it.
    void SetBitmaps(QImage track, QImage bar);

signals:
    // The value was announced to assistive tools (also when none listens).
    void announced(int value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Announce(qint64 nowMs);

    qint64 lastAnnouncedMs_ = 0;
    QImage track_, bar_;
};
