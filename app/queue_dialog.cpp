/*
 * Shows the conversion queue in a tool window and turns keys, buttons and drops into requests to
 * the main window. The list view reorders nothing itself: it emits signals, and QueueDialog
 * answers them by calling window_ with a row, an id or file names. Changes in the model and in the
 * list's current row lead back to UpdateCommands, which decides the buttons that can be pressed. A
 * delegate paints each row from the model's roles. Drags of queue rows carry ids and drags of
 * files carry URLs, and the drop handlers tell them apart by that.
 */
#include "queue_dialog.h"

#include <QDataStream>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QIODevice>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "main_window.h"
#include "queue_model.h"
#include "run_progress_bar.h"

namespace {

// The drag handlers look for this format and DraggedIds reads it as a run of ints, so whatever
// writes the data must use the same name and layout.
constexpr char kIdsMime[] = "application/x-corvane-queue-ids";

// The colours of the artwork: a file's state at a glance, besides its words.
QColor StateColour(QueueState state) {
    switch (state) {
        case QueueState::Waiting:
            return QColor(0x93, 0xa0, 0xaf);
        case QueueState::Converting:
            return QColor(0xff, 0x8a, 0x30);
        case QueueState::Done:
            return QColor(0x6c, 0xc0, 0x7a);
        case QueueState::Stopped:
            return QColor(0xff, 0xb3, 0x5c);
        case QueueState::Failed:
            return QColor(0xff, 0x7b, 0x70);
        case QueueState::Skipped:
            return QColor(0x93, 0xa0, 0xaf);
    }
    // Reached only by a value outside the enumerators, which is possible because paint casts a
    // plain int from the model.
    return Qt::gray;
}

// Two lines a file: its name, and below it its state and what became of it;
// a lamp in the state's colour, a bar while it converts, and an orange edge
// for the file the window shows.
class QueueItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height must cover what paint lays out: 4 pixels of margin at top and bottom, two lines,
    // and the gap between them. With a 16 pixel font the row is 44 high, the name takes 4 to 19
    // and the details 22 to 37.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const QFontMetrics fm(option.font);
        return {200, fm.height() * 2 + 12};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        // The style draws just the row's panel, with its selection and alternate colour; the words
        // are painted by hand below. Without a widget there is no style to ask and the panel is
        // left out.
        if (style) style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

        // Font, pen, brush and antialiasing all change below, and the view uses the same painter
        // for the next row, so this needs the restore at the end.
        painter->save();
        const auto state = static_cast<QueueState>(index.data(QueueModel::StateRole).toInt());
        const bool selected = option.state & QStyle::State_Selected;
        const QRect r = option.rect.adjusted(6, 4, -6, -4);
        // Drawn before antialiasing is switched on and at the very edge of the row, outside the
        // margins of r, so it never touches the lamp.
        if (index.data(QueueModel::OnShowRole).toBool())
            painter->fillRect(QRect(option.rect.left(), option.rect.top() + 2, 3, option.rect.height() - 4),
                              QColor(0xff, 0x8a, 0x30));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(StateColour(state));
        const int lamp = 8;
        painter->drawEllipse(
            QRect(r.left() + 2, r.top() + (QFontMetrics(option.font).height() - lamp) / 2 + 1, lamp, lamp));

        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QFont bold = option.font;
        bold.setBold(true);
        const QFontMetrics fm(option.font);
        // The text starts 8 pixels right of the inner edge plus the lamp's width, and the detail
        // line reuses this left edge and width so both lines align.
        const QRect nameRect(r.left() + lamp + 8, r.top(), r.width() - lamp - 8, fm.height());
        painter->setFont(bold);
        painter->setPen(text);
        // Shortened with the bold metrics, because the name is drawn bold and the plain ones could
        // measure it too narrow. The cut is in the middle, which keeps the start of the name and
        // its extension readable.
        painter->drawText(
            nameRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(bold).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, nameRect.width()));

        QRect detailRect(nameRect.left(), nameRect.bottom() + 3, nameRect.width(), fm.height());
        if (state == QueueState::Converting) {
            // A bar of the file's own percent before its words.
            const int barWidth = std::min(60, detailRect.width() / 4);
            // A quarter of the line up to 60 pixels: a 200 pixel line gives a bar of 50, and
            // anything from 240 up gives 60. The words keep the rest.
            const QRect bar(detailRect.left(), detailRect.center().y() - 2, barWidth, 5);
            painter->setBrush(QColor(0x07, 0x09, 0x0c));
            painter->drawRoundedRect(bar, 2, 2);
            // Clamped so that the filled part can't run past the bar or get a negative width. At
            // 50 percent a 60 pixel bar is filled for 30.
            const double percent = std::clamp(index.data(QueueModel::PercentRole).toDouble(), 0.0, 100.0);
            painter->setBrush(StateColour(state));
            painter->drawRoundedRect(QRect(bar.left(), bar.top(), qRound(bar.width() * percent / 100), bar.height()), 2,
                                     2);
            // Moves only the left edge, so the details are shortened to the width that remains
            // beside the bar.
            detailRect.setLeft(bar.right() + 8);
        }
        QColor quiet = text;
        // The details are dimmed only on unselected rows; on the highlight they keep the full text
        // colour to stay legible.
        if (!selected) quiet.setAlpha(190);
        painter->setFont(option.font);
        painter->setPen(quiet);
        painter->drawText(
            detailRect, Qt::AlignLeft | Qt::AlignVCenter,
            fm.elidedText(index.data(QueueModel::DetailRole).toString(), Qt::ElideRight, detailRect.width()));
        painter->restore();
    }
};

// Reads ids until the bytes run out. A cut-off last value is dropped and those before it are kept:
// 10 bytes give two 4-byte ids and the odd 2 bytes end the loop. Data without the format gives an
// empty list.
QList<int> DraggedIds(const QMimeData* data) {
    QList<int> ids;
    QByteArray bytes = data->data(QString::fromLatin1(kIdsMime));
    QDataStream in(&bytes, QIODevice::ReadOnly);
    while (!in.atEnd()) {
        int id = 0;
        in >> id;
        if (in.status() != QDataStream::Ok) break;
        ids << id;
    }
    return ids;
}

}  // namespace

// All or nothing: a single URL that isn't a local file makes the result empty, so a mixed drop is
// refused as a whole. Callers take an empty list to mean that there is nothing here to add, which
// also covers null data and data without URLs.
QStringList LocalFilesOf(const QMimeData* data) {
    QStringList files;
    if (!data) return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) return {};
        files << url.toLocalFile();
    }
    return files;
}

// ---- the list ----

QueueListView::QueueListView(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // Lets the view measure one row for all of them. This holds because the delegate's height
    // depends on the font alone; a height that varied by state would break the layout.
    setUniformItemSizes(true);
    setAlternatingRowColors(true);
}

void QueueListView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is removed so that Delete, Insert and the arrows on the keypad match the
    // comparisons below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    // The modifiers must match exactly: Ctrl+Shift+Up is no move and goes on to the view's own
    // handling, as do the plain arrows.
    const bool moveKey = mods == Qt::AltModifier || mods == Qt::ControlModifier;
    switch (event->key()) {
        case Qt::Key_Delete:
            if (mods == Qt::NoModifier) {
                emit removeRequested();
                return;
            }
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (moveKey) {
                emit moveRequested(event->key() == Qt::Key_Up ? -1 : 1);
                return;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Returning here keeps the key from the base view and, as the event stays accepted,
            // from the dialog's own handling of Enter.
            emit showRequested();
            return;
        case Qt::Key_Insert:
            if (mods == Qt::NoModifier) {
                emit addRequested();
                return;
            }
            break;
        default:
            break;
    }
    QListView::keyPressEvent(event);
}

void QueueListView::dragEnterEvent(QDragEnterEvent* event) {
    // Ids mean something only within this list, so the source is checked too; source() is null for
    // a drag from another application.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kIdsMime)) && event->source() == this) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    if (!LocalFilesOf(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void QueueListView::dragMoveEvent(QDragMoveEvent* event) {
    // The base class runs first for its scrolling and drop indicator. Its answer about the drop is
    // then replaced for the two kinds of drag handled here.
    QListView::dragMoveEvent(event);
    const bool ours = event->mimeData()->hasFormat(QString::fromLatin1(kIdsMime)) && event->source() == this;
    if (ours || !LocalFilesOf(event->mimeData()).isEmpty()) {
        event->setDropAction(ours ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
    }
}

void QueueListView::dropEvent(QDropEvent* event) {
    // The list moves and adds itself; the view's own drop would copy rows.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kIdsMime)) && event->source() == this) {
        const QList<int> ids = DraggedIds(event->mimeData());
        const QModelIndex at = indexAt(event->position().toPoint());
        int row = at.isValid() ? at.row() : model()->rowCount() - 1;
        // The row sent is a gap between files, counted before anything moves. Over row 2, the
        // upper half gives 2, in front of it, and the lower half gives 3, behind it.
        if (at.isValid() && event->position().toPoint().y() > visualRect(at).center().y()) ++row;
        for (int id : ids) emit moveToRequested(id, row);
        event->setDropAction(Qt::IgnoreAction);  // nothing for the view to remove
        event->accept();
        return;
    }
    const QStringList files = LocalFilesOf(event->mimeData());
    if (!files.isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        emit filesDropped(files);
        return;
    }
    event->ignore();
}

// ---- the window ----

QueueDialog::QueueDialog(MainWindow* window, QueueModel* model)
    : QDialog(window, Qt::Tool), window_(window), model_(model) {
    setObjectName(QStringLiteral("queueDialog"));
    setWindowTitle(QStringLiteral("Queue"));
    setAcceptDrops(true);
    resize(kWidth, kHeight);

    figures_ = new QLabel(this);
    figures_->setObjectName(QStringLiteral("queueFigures"));
    figures_->setAccessibleName(QStringLiteral("Queue progress"));
    // Plain text keeps characters such as < in the figures from being read as markup.
    figures_->setTextFormat(Qt::PlainText);
    figures_->setWordWrap(true);

    progress_ = new RunProgressBar(this);
    progress_->setObjectName(QStringLiteral("queueProgress"));
    progress_->setAccessibleName(QStringLiteral("Queue progress"));
    progress_->setFixedHeight(10);

    list_ = new QueueListView(this);
    list_->setObjectName(QStringLiteral("queueList"));
    list_->setModel(model_);
    // The view doesn't take ownership of a delegate, so the list is made its parent to have it
    // deleted along with the list.
    list_->setItemDelegate(new QueueItemDelegate(list_));
    list_->setAccessibleName(QStringLiteral("Queue"));
    list_->setAccessibleDescription(
        QStringLiteral("Delete removes a file, Alt+Up and Alt+Down move it, Enter shows it, Insert adds files"));
    list_->setMinimumHeight(60);

    auto button = [this](const QString& text, const QString& name, const QString& tip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setToolTip(tip);
        // Push buttons in a dialog are auto-default otherwise, and Enter could then press one of
        // them instead of being left to the list.
        b->setAutoDefault(false);
        return b;
    };
    add_ = button(QStringLiteral("&Add..."), QStringLiteral("queueAdd"), QStringLiteral("Add files (Insert)"));
    remove_ = button(QStringLiteral("&Remove"), QStringLiteral("queueRemove"),
                     QStringLiteral("Remove the file from the queue (Delete)"));
    up_ = button(QStringLiteral("Move &up"), QStringLiteral("queueUp"), QStringLiteral("Earlier (Alt+Up)"));
    down_ = button(QStringLiteral("Move &down"), QStringLiteral("queueDown"), QStringLiteral("Later (Alt+Down)"));
    show_ = button(QStringLiteral("&Show"), QStringLiteral("queueShow"),
                   QStringLiteral("Show the file in the window: its preview, its figures, its part (Enter)"));
    clear_ = button(QStringLiteral("&Clear finished"), QStringLiteral("queueClear"),
                    QStringLiteral("Remove the files that have been converted, stopped, skipped or failed"));

    auto* hint = new QLabel(QStringLiteral("Drop files here to add them. The part set on the slider applies to the "
                                           "file it was set on; the others convert whole."),
                            this);
    hint->setObjectName(QStringLiteral("queueHint"));
    hint->setWordWrap(true);
    // Quieter than the list, yet not a disabled control to screen readers.
    hint->setForegroundRole(QPalette::PlaceholderText);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(10, 10, 10, 10);
    top->setSpacing(6);
    top->addWidget(figures_);
    top->addWidget(progress_);
    // Only the list has a stretch factor, so it takes the height gained when the window grows.
    top->addWidget(list_, 1);
    auto* row1 = new QHBoxLayout;
    row1->addWidget(add_);
    row1->addWidget(remove_);
    row1->addWidget(up_);
    row1->addWidget(down_);
    top->addLayout(row1);
    auto* row2 = new QHBoxLayout;
    row2->addWidget(show_);
    row2->addStretch(1);
    row2->addWidget(clear_);
    top->addLayout(row2);
    top->addWidget(hint);

    // Tab order: the list first, then the commands as they read.
    setTabOrder(list_, add_);
    setTabOrder(add_, remove_);
    setTabOrder(remove_, up_);
    setTabOrder(up_, down_);
    setTabOrder(down_, show_);
    setTabOrder(show_, clear_);
    list_->setFocus();

    connect(list_, &QueueListView::removeRequested, this, &QueueDialog::RemoveSelected);
    connect(list_, &QueueListView::moveRequested, this, &QueueDialog::MoveSelected);
    connect(list_, &QueueListView::showRequested, this, &QueueDialog::ShowSelected);
    connect(list_, &QueueListView::addRequested, this, &QueueDialog::Add);
    connect(list_, &QueueListView::doubleClicked, this, &QueueDialog::ShowSelected);
    connect(list_, &QueueListView::filesDropped, window_, &MainWindow::AddToQueue);
    // Turns the gap into the file's final row. Dragging row 0 to gap 3 gives 2, since the files
    // behind it close up by one; dragging row 3 to gap 1 stays 1.
    connect(list_, &QueueListView::moveToRequested, this, [this](int id, int row) {
        const int from = model_->RowOf(id);
        // The row counts the file itself while it is still above.
        const int to = std::min(from < row ? row - 1 : row, model_->Size() - 1);
        window_->MoveInQueue(from, to);
        SelectRow(to);
    });
    connect(add_, &QPushButton::clicked, this, &QueueDialog::Add);
    connect(remove_, &QPushButton::clicked, this, &QueueDialog::RemoveSelected);
    // The lambdas supply the direction, because clicked carries only a checked flag.
    connect(up_, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    connect(show_, &QPushButton::clicked, this, &QueueDialog::ShowSelected);
    connect(clear_, &QPushButton::clicked, window_, &MainWindow::ClearFinished);
    // Has to come after setModel, which gives the view a new selection model; a connection to an
    // earlier one would not see this list's changes.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, &QueueDialog::UpdateCommands);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_, signal, this, &QueueDialog::UpdateCommands);
    // Connected apart from the loop because rowsMoved has different parameters, and the loop's
    // list needs signals of one type.
    connect(model_, &QAbstractItemModel::rowsMoved, this, &QueueDialog::UpdateCommands);
    connect(model_, &QAbstractItemModel::modelReset, this, &QueueDialog::UpdateCommands);
    connect(model_, &QAbstractItemModel::dataChanged, this, &QueueDialog::UpdateCommands);
    // No signal has arrived yet, so the first button states are set by hand.
    UpdateCommands();
}

QString QueueDialog::Figures() const { return figures_->text(); }

// A negative fraction means there is no progress to show and hides the bar. Otherwise the percent
// is cut down, not rounded, and kept within the bar: 0.425 shows 42 and 1.2 shows 100.
void QueueDialog::SetFigures(const QString& text, double fraction) {
    if (figures_->text() != text) figures_->setText(text);
    progress_->setVisible(fraction >= 0);
    if (fraction >= 0) progress_->setValue(std::clamp(int(fraction * 100), 0, 100));
}

int QueueDialog::CurrentRow() const {
    const QModelIndex current = list_->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void QueueDialog::SelectRow(int row) {
    // Rows out of range are ignored, which lets RemoveSelected pass -1 once the queue is empty.
    if (row < 0 || row >= model_->Size()) return;
    list_->setCurrentIndex(model_->index(row));
}

void QueueDialog::UpdateCommands() {
    const int row = CurrentRow();
    const bool busy = window_->Busy();
    // Guards the At(row) calls below: each is reached only after this has proved the row valid, so
    // an empty list or no current row just disables the buttons.
    const bool some = row >= 0 && row < model_->Size();
    const bool converting = some && model_->At(row).state == QueueState::Converting;
    remove_->setEnabled(some && !converting);
    up_->setEnabled(some && row > 0);
    down_->setEnabled(some && row + 1 < model_->Size());
    // Off for the file already on show and while the window is busy. ShowSelected tests Busy
    // again, since Enter and a double click reach it without this button.
    show_->setEnabled(some && !busy && model_->At(row).id != model_->OnShow());
    bool finished = false;
    for (int i = 0; i < model_->Size() && !finished; ++i) {
        const QueueState s = model_->At(i).state;
        // Done, stopped, failed and skipped files count as finished, and the loop ends at the
        // first one found.
        finished = s != QueueState::Waiting && s != QueueState::Converting;
    }
    clear_->setEnabled(finished);
}

void QueueDialog::RemoveSelected() {
    const int row = CurrentRow();
    if (row < 0) return;
    window_->RemoveFromQueue(row);
    // The next file has moved up into the same row, so repeated Delete works down the list.
    // Removing row 2 of 3 selects row 1, the new last one.
    SelectRow(std::min(row, model_->Size() - 1));
}

void QueueDialog::MoveSelected(int by) {
    const int row = CurrentRow();
    if (row < 0) return;
    const int to = row + by;
    // The keys arrive here whatever the state of the buttons, so Alt+Up on row 0 gives -1 and
    // stops here.
    if (to < 0 || to >= model_->Size()) return;
    window_->MoveInQueue(row, to);
    // The selection goes along with the file, so pressing the key again moves the same one
    // further.
    SelectRow(to);
}

void QueueDialog::ShowSelected() {
    const int row = CurrentRow();
    if (row < 0 || window_->Busy()) return;
    // Hands over the id, which names the file itself, where a row only names its present place.
    window_->ShowQueueItem(model_->At(row).id);
}

void QueueDialog::Add() { window_->AddFilesFromDialog(); }

void QueueDialog::dragEnterEvent(QDragEnterEvent* event) {
    // Covers the dialog's area around the list, which has its own handlers. Without accepting
    // here, Qt would not deliver the drop to dropEvent.
    if (!LocalFilesOf(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void QueueDialog::dropEvent(QDropEvent* event) {
    const QStringList files = LocalFilesOf(event->mimeData());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    window_->AddToQueue(files);
}
