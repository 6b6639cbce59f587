/*
 * Keeps the queue in a vector and answers the views, drags and the run from it. Rows shift as
 * files are added, removed or moved, so the file on show and the members of a run are held as ids
 * and looked up again through RowOf or Find. An item changed through Find is announced to the
 * views only when Changed is called with its id. For a run, BeginRun collects the waiting files,
 * NextWaiting picks the one to convert, RunEnded and RunFraction read progress from the items'
 * states, and EndRun stops later additions from joining.
 */
#include "queue_model.h"

#include <QDataStream>
#include <QFileInfo>
#include <QIODevice>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

// A drag inside the list carries the ids of the files it moves.
constexpr char kRowsMime[] = "application/x-corvane-queue-ids";

QString Name(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

// Fractions of a second are cut off, not rounded: 59.9 gives "0:59". For 3723 the parts are 3723 /
// 3600 = 1, 123 / 60 = 2 and 3, so "1:02:03". NaN, infinite and negative lengths become 0 first,
// as casting the first two to an integer is undefined.
QString ShortClock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const qint64 s = static_cast<qint64>(seconds);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s % 3600 / 60, 2, 10, QChar('0'))
            .arg(s % 60, 2, 10, QChar('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

QString SpokenLength(double seconds) {
    // Cut to the tenth below, so 59.96 reads "59.9 s" and never "60.0 s". Values that are not
    // finite or are negative fall through to ShortClock and read "0:00".
    if (std::isfinite(seconds) && seconds >= 0 && seconds < 60)
        return QStringLiteral("%1 s").arg(std::floor(seconds * 10) / 10, 0, 'f', 1);
    return ShortClock(seconds);
}

QString ShortSize(qint64 bytes) {
    if (bytes >= 1024 * 1024) return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
    // Rounds to the nearest KB but never shows a file with content as 0 KB: 100 bytes give (100 +
    // 512) / 1024 = 0, raised to 1, while 1600 bytes give 2.
    return QStringLiteral("%1 KB").arg(std::max<qint64>(bytes > 0 ? 1 : 0, (bytes + 512) / 1024));
}

QueueModel::QueueModel(QObject* parent) : QAbstractListModel(parent) {}

// The list is flat, so a valid parent, which is itself a row, has no children.
int QueueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Size(); }

QString QueueModel::StateWord(QueueState state) {
    switch (state) {
        case QueueState::Waiting:
            return QStringLiteral("waiting");
        case QueueState::Converting:
            return QStringLiteral("converting");
        case QueueState::Done:
            return QStringLiteral("done");
        case QueueState::Stopped:
            return QStringLiteral("stopped");
        case QueueState::Failed:
            return QStringLiteral("failed");
        case QueueState::Skipped:
            return QStringLiteral("skipped");
    }
    return QString();
}

QString QueueModel::Detail(const QueueItem& item) const {
    const QString part = item.partSet ? QStringLiteral("the part %1 to %2 set on the slider")
                                            .arg(ShortClock(item.partStart), ShortClock(item.partEnd))
                                      : QString();
    switch (item.state) {
        case QueueState::Waiting:
            return part.isEmpty() ? QStringLiteral("waiting") : QStringLiteral("waiting: converts ") + part;
        case QueueState::Converting: {
            // The cast drops the fraction, so 99.9 still shows as 99% and 100% appears only once
            // percent gets there.
            QString text = QStringLiteral("converting: %1%").arg(static_cast<int>(item.percent));
            if (!part.isEmpty()) text += QStringLiteral(", ") + part;
            return text;
        }
        case QueueState::Done: {
            QString text = QStringLiteral("done: %1, %2").arg(Name(item.output), ShortSize(item.outputBytes));
            if (!item.note.isEmpty()) text += QStringLiteral("; ") + item.note;
            return text;
        }
        case QueueState::Stopped: {
            // An empty output means the run was stopped with no file to name, so the lengths kept
            // are left out too.
            if (item.output.isEmpty()) return QStringLiteral("stopped before anything was written");
            QString text = QStringLiteral("stopped: %1 keeps the first %2 of %3")
                               .arg(Name(item.output), SpokenLength(item.keptSeconds), SpokenLength(item.ofSeconds));
            if (!item.leftAsItWas.isEmpty())
                text += QStringLiteral("; the earlier %1 was left as it was").arg(Name(item.leftAsItWas));
            return text;
        }
        case QueueState::Failed:
            // A file that never opened says so in its own words.
            return item.cause.startsWith(QLatin1String("could not be opened"))
                       ? item.cause
                       : QStringLiteral("failed: ") + item.cause;
        case QueueState::Skipped:
            return QStringLiteral("skipped: ") + item.cause;
    }
    return QString();
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= Size()) return {};
    const QueueItem& item = items_[index.row()];
    const bool onShow = item.id == onShow_;
    switch (role) {
        case Qt::DisplayRole:
            return Name(item.path);
        case Qt::ToolTipRole: {
            QString tip = item.path + QLatin1Char('\n') + Detail(item);
            if (!item.output.isEmpty() && (item.state == QueueState::Done || item.state == QueueState::Stopped))
                tip += QLatin1Char('\n') + item.output;
            return tip;
        }
        case Qt::AccessibleTextRole:
            return QStringLiteral("%1, %2%3")
                .arg(Name(item.path), StateWord(item.state), onShow ? QStringLiteral(", on show") : QString());
        case Qt::AccessibleDescriptionRole:
        case DetailRole:
            return Detail(item);
        case StateRole:
            return static_cast<int>(item.state);
        case PercentRole:
            return item.percent;
        case OnShowRole:
            return onShow;
        case IdRole:
            return item.id;
        case PathRole:
            return item.path;
        default:
            return {};
    }
}

Qt::ItemFlags QueueModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the space outside the rows. Allowing drops there and not on the
    // rows makes a drag land between files, never on one.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

Qt::DropActions QueueModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }

QStringList QueueModel::mimeTypes() const { return {QString::fromLatin1(kRowsMime), QStringLiteral("text/uri-list")}; }

// The ids are streamed one after another with no count before them, four bytes each, so a reader
// goes on until the data ends. The caller owns the returned object, as Qt expects of mimeData.
QMimeData* QueueModel::mimeData(const QModelIndexList& indexes) const {
    auto* data = new QMimeData;
    QByteArray ids;
    QDataStream out(&ids, QIODevice::WriteOnly);
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || index.row() >= Size()) continue;
        out << items_[index.row()].id;
        urls << QUrl::fromLocalFile(items_[index.row()].path);
    }
    data->setData(QString::fromLatin1(kRowsMime), ids);
    data->setUrls(urls);  // dragged elsewhere, the files themselves
    return data;
}

QStringList QueueModel::Paths() const {
    QStringList paths;
    for (const QueueItem& item : items_) paths << item.path;
    return paths;
}

int QueueModel::RowOf(int id) const {
    for (int i = 0; i < Size(); ++i)
        if (items_[i].id == id) return i;
    return -1;
}

// The pointer leads into the vector, so it is good only until a file is added, removed or moved or
// the list is cleared; keep the id and look it up again after that.
QueueItem* QueueModel::Find(int id) {
    const int row = RowOf(id);
    return row < 0 ? nullptr : &items_[row];
}

const QueueItem* QueueModel::Find(int id) const {
    const int row = RowOf(id);
    return row < 0 ? nullptr : &items_[row];
}

int QueueModel::Append(QueueItem item) {
    // Overwrites whatever id the caller's item had. Ids start at 1 and are not reused, which
    // leaves 0 free to mean no file in OnShow and NextWaiting.
    item.id = nextId_++;
    beginInsertRows(QModelIndex(), Size(), Size());
    items_.push_back(std::move(item));
    // A file added while a run goes on joins it.
    if (running_ && items_.back().state == QueueState::Waiting) run_.push_back(items_.back().id);
    endInsertRows();
    return items_.back().id;
}

void QueueModel::Clear() {
    beginResetModel();
    items_.clear();
    run_.clear();
    endResetModel();
    // Comes after the reset, when the old id has no row any more, so only onShowChanged goes out
    // and no dataChanged for a vanished row.
    SetOnShow(0);
}

bool QueueModel::Remove(int row) {
    if (row < 0 || row >= Size() || items_[row].state == QueueState::Converting) return false;
    const int id = items_[row].id;
    beginRemoveRows(QModelIndex(), row, row);
    items_.erase(items_.begin() + row);
    // Taken out of the run as well, so RunSize shrinks with the list and a removed file does not
    // count as one still to come.
    run_.erase(std::remove(run_.begin(), run_.end(), id), run_.end());
    endRemoveRows();
    if (id == onShow_) SetOnShow(0);
    return true;
}

// Moving row 1 of A B C D to row 3 tells Qt destination 4, then erasing leaves A C D and inserting
// at 3 gives A C D B. Moving up needs no adjustment, since erasing the later row leaves the
// earlier places as they were.
bool QueueModel::Move(int from, int to) {
    if (from < 0 || from >= Size() || to < 0 || to >= Size() || from == to) return false;
    // Qt counts the destination before the move.
    if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to)) return false;
    QueueItem item = std::move(items_[from]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(item));
    endMoveRows();
    return true;
}

int QueueModel::ClearFinished() {
    int removed = 0;
    // Goes from the end to the start, so that a removal shifts only rows already looked at.
    for (int row = Size() - 1; row >= 0; --row) {
        const QueueState s = items_[row].state;
        if (s != QueueState::Waiting && s != QueueState::Converting && Remove(row)) ++removed;
    }
    return removed;
}

// Builds a new item and copies over only what belongs to the file itself: id, path, length and
// part. Everything else falls back to its default, including replaceAgreed and settled, so these
// have to be determined again. A field added to QueueItem is forgotten here unless it is copied
// too.
void QueueModel::ResetAll() {
    for (QueueItem& item : items_) {
        QueueItem fresh;
        fresh.id = item.id;
        fresh.path = item.path;
        fresh.length = item.length;
        fresh.partSet = item.partSet;
        fresh.partStart = item.partStart;
        fresh.partEnd = item.partEnd;
        item = fresh;
    }
    // An empty list has no first or last index to report.
    if (!items_.empty()) emit dataChanged(index(0), index(Size() - 1));
}

int QueueModel::Count(QueueState state) const {
    return static_cast<int>(
        std::count_if(items_.begin(), items_.end(), [state](const QueueItem& item) { return item.state == state; }));
}

void QueueModel::SetOnShow(int id) {
    if (id == onShow_) return;
    // The old row is looked up before the id is replaced. Both rows need repainting because
    // OnShowRole changes for each, and the signal comes last, when OnShow already gives the new
    // id.
    const int before = RowOf(onShow_);
    onShow_ = id;
    if (before >= 0) emit dataChanged(index(before), index(before));
    const int now = RowOf(id);
    if (now >= 0) emit dataChanged(index(now), index(now));
    emit onShowChanged(id);
}

void QueueModel::Changed(int id) {
    const int row = RowOf(id);
    if (row >= 0) emit dataChanged(index(row), index(row));
}

// Replaces the ids of the run before, which EndRun leaves in place so that RunSize, RunEnded and
// RunFraction still answer after a run is over.
void QueueModel::BeginRun() {
    run_.clear();
    for (const QueueItem& item : items_)
        if (item.state == QueueState::Waiting) run_.push_back(item.id);
    running_ = true;
}

void QueueModel::EndRun() { running_ = false; }

bool QueueModel::InRun(int id) const { return std::find(run_.begin(), run_.end(), id) != run_.end(); }

// Walks the list and not run_, so moving a waiting file during a run changes when its turn comes.
int QueueModel::NextWaiting() const {
    for (const QueueItem& item : items_)
        if (item.state == QueueState::Waiting && InRun(item.id)) return item.id;
    return 0;
}

int QueueModel::RunSize() const { return static_cast<int>(run_.size()); }

int QueueModel::RunEnded() const {
    int ended = 0;
    for (int id : run_) {
        const QueueItem* item = Find(id);
        if (item && item->state != QueueState::Waiting && item->state != QueueState::Converting) ++ended;
    }
    return ended;
}

// A part counts only when its end lies after its start: 30 to 90 weighs 60 whatever the whole
// length is. The caller chooses what an unknown length yields; RunFraction passes 0 to tell the
// known ones apart.
double QueueModel::Weight(const QueueItem& item, double unknown) const {
    if (item.partSet && item.partEnd > item.partStart) return item.partEnd - item.partStart;
    return item.length > 0 ? item.length : unknown;
}

double QueueModel::RunFraction() const {
    // A file of unknown length counts as long as the average known one.
    double known = 0;
    int knownCount = 0;
    for (int id : run_)
        if (const QueueItem* item = Find(id); item && Weight(*item, 0) > 0) {
            known += Weight(*item, 0);
            ++knownCount;
        }
    // With known lengths of 100 and 300, a third unknown file weighs 200 and the total is 600. If
    // the first has ended and the second is at 50%, the result is (100 + 150) / 600, about 0.42.
    // When no length is known, each file weighs 1.
    const double unknown = knownCount > 0 ? known / knownCount : 1.0;
    double total = 0, done = 0;
    for (int id : run_) {
        const QueueItem* item = Find(id);
        if (!item) continue;
        const double w = Weight(*item, unknown);
        total += w;
        if (item->state == QueueState::Converting)
            done += w * std::clamp(item->percent, 0.0, 100.0) / 100.0;
        else if (item->state != QueueState::Waiting)
            done += w;
    }
    // An empty run has a total of 0 and reports 0 instead of dividing by it.
    return total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
}
