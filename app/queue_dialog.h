// The queue window: every file of the queue with what became of it, the
// whole queue's progress, and the commands to add (a dialog, or files
// dropped on it), remove, reorder, show a file and clear the finished ones,
// by mouse or by keys (Delete, Alt+Up and Alt+Down, Enter, Insert).
#pragma once

#include <QDialog>
#include <QListView>

class MainWindow;
class QLabel;
class QPushButton;
class QueueModel;
class RunProgressBar;

// The list, with its keys.
class QueueListView : public QListView {
    Q_OBJECT

public:
    explicit QueueListView(QWidget* parent = nullptr);

signals:
    void removeRequested();
    void moveRequested(int by);  // -1 up, +1 down
    void showRequested();
    void addRequested();
    // Files of the list dragged to another place: the file with this id
    // goes to that row.
    void moveToRequested(int id, int row);
    void filesDropped(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class QueueDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 420;

    QueueDialog(MainWindow* window, QueueModel* model);

    QueueListView* List() const { return list_; }
    RunProgressBar* Progress() const { return progress_; }
    QString Figures() const;
    // The line over the list and the bar: files done, whole-queue percent,
    // time left; fraction below 0 hides the bar.
    void SetFigures(const QString& text, double fraction);
    // Which commands can be used now: a run going on, the selection.
    void UpdateCommands();
    // The row selected (the current one), -1 without one.
    int CurrentRow() const;
    void SelectRow(int row);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void RemoveSelected();
    void MoveSelected(int by);
    void ShowSelected();
    void Add();

    MainWindow* window_;
    QueueModel* model_;
    QueueListView* list_ = nullptr;
    QLabel* figures_ = nullptr;
    RunProgressBar* progress_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
    QPushButton* show_ = nullptr;
    QPushButton* clear_ = nullptr;
};

// The local files a drag carries; none when anything else is in it.
QStringList LocalFilesOf(const class QMimeData* data);
