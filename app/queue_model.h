// The files the window converts in turn, each with what became of it: the
// list the queue window shows and the run works through. Rows move; each
// file keeps an id of its own for as long as it is in the list.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

enum class QueueState { Waiting, Converting, Done, Stopped, Failed, Skipped };

struct QueueItem {
    int id = 0;
    QString path;
    QueueState state = QueueState::Waiting;
    double length = 0;  // seconds of the whole source as probed; 0: unknown
    // The part set on the slider while this file was on show; the others
    // convert whole.
    bool partSet = false;
    double partStart = 0, partEnd = 0;
    double percent = 0;  // while converting
    // The person agreed, before the run, to replace the file under its
    // output's name.
    bool replaceAgreed = false;
    bool settled = false;  // its output was looked at before the run began
    // Done or stopped: the file written, as it was when the run ended, so
    // that deleting it later never takes another file of that name.
    QString output;
    qint64 outputBytes = 0;
    QDateTime outputModified;
    double keptSeconds = 0;  // the output's length
    double ofSeconds = 0;    // the length that was to be converted
    QString leftAsItWas;     // a stopped replacement: the earlier file, untouched
    QString cause;           // failed or skipped: why, in the person's words
    QString note;            // done: what else the person should know (a damaged source)
};

// Whole seconds as a person reads a length: "0:45", "4:00", "1:02:03".
QString ShortClock(double seconds);
// A length with its tenth under a minute ("3.8 s"), else as ShortClock.
QString SpokenLength(double seconds);
// "2.1 MB", "640 KB".
QString ShortSize(qint64 bytes);

class QueueModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        StateRole = Qt::UserRole + 1,  // QueueState as int
        PercentRole,                   // while converting
        DetailRole,                    // the line under the name: state and what became of it
        OnShowRole,                    // the file the window shows
        IdRole,
        PathRole,
    };

    explicit QueueModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    int Size() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    const QueueItem& At(int row) const { return items_[row]; }
    QStringList Paths() const;
    // -1 when no file of the list has the id.
    int RowOf(int id) const;
    QueueItem* Find(int id);
    const QueueItem* Find(int id) const;

    // Adds at the end; returns the new file's id.
    int Append(QueueItem item);
    void Clear();
    // False for a file being converted, which stays.
    bool Remove(int row);
    // Moves a file to another place in the list (the row it will have).
    bool Move(int from, int to);
    // Removes every file that has ended (done, stopped, failed, skipped);
    // returns how many went.
    int ClearFinished();
    // Every file waiting again, its last ending forgotten (a new Start on
    // a queue that has ended converts it again).
    void ResetAll();
    // How many files are in that state.
    int Count(QueueState state) const;

    int OnShow() const { return onShow_; }
    void SetOnShow(int id);

    // Tells the views that a file's state or figures changed.
    void Changed(int id);

    // The text of a file's line, as shown and as screen readers hear it.
    static QString StateWord(QueueState state);
    QString Detail(const QueueItem& item) const;

    // ---- a run through the list ----
    // The files the run takes: every one that is waiting then.
    void BeginRun();
    void EndRun();
    bool Running() const { return running_; }
    bool InRun(int id) const;
    // The next file of the run still waiting, in the list's order; 0 when
    // none is left.
    int NextWaiting() const;
    // Files of the run that have ended, and how many the run has.
    int RunEnded() const;
    int RunSize() const;
    // How far the whole run is, 0 to 1: each file counts with the length it
    // converts, the one converting with its percent, every ended one whole.
    double RunFraction() const;

signals:
    // The file on show changed (another id, or none).
    void onShowChanged(int id);

private:
    double Weight(const QueueItem& item, double unknown) const;

    std::vector<QueueItem> items_;
    std::vector<int> run_;  // ids of the files the run takes
    int nextId_ = 1;
    int onShow_ = 0;
    bool running_ = false;
};
