/*
 * Builds a frameless tool panel from a fixed table of labels and shows the texts that callers put
 * into them by id. The id is the key throughout: it becomes the child's object name, and lookups
 * search the children for that name, so the table, the caption pairs and the enum have to agree.
 * One background bitmap gives both the window's outline and, in a painted copy, its surface. The
 * close button and an accepted close request both end in closedByUser, so a listener needs no
 * other signal to learn that the user dismissed the panel.
 */
#include "status_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include "drawn_smaller.h"
#include "icon_button.h"
#include "qt/window_region.h"
#include "resources.h"
#include "run_progress_bar.h"
#include "text_label.h"

namespace {

struct LabelDesign {
    int id;
    const char* text;  // fixed caption, or empty for a value
    QRect rect;
    const char* caption = nullptr;  // a value's caption, as screen readers pair them
};

// Rectangles are in pixels of the unscaled 244 by 481 panel; SetScale shrinks the finished
// children later. Each id may appear once, because a lookup returns a single child for a name.
constexpr LabelDesign kLabels[] = {
    {1061, "Source:", {16, 60, 90, 15}},
    {1007, "Start Time:", {20, 80, 70, 15}},
    {1008, "End Time:", {20, 95, 70, 15}},
    {1009, "Frame Rate:", {20, 110, 70, 15}},
    {1054, "Video Size:", {20, 125, 70, 15}},
    {StatusDialog::kSegmentStart, "", {90, 80, 90, 15}, "Start Time"},
    {StatusDialog::kSegmentEnd, "", {90, 95, 90, 15}, "End Time"},
    {StatusDialog::kFrameRate, "", {90, 110, 90, 15}, "Frame Rate"},
    {StatusDialog::kPictureSize, "", {90, 125, 90, 15}, "Video Size"},
    {StatusDialog::kSourceLine1, "", {20, 140, 200, 15}, "Source"},
    {StatusDialog::kSourceLine2, "", {20, 155, 200, 15}, "Source, continued"},
    {1062, "Destination:", {16, 190, 90, 15}},
    {StatusDialog::kDestinationLine1, "", {20, 205, 200, 15}, "Destination"},
    {StatusDialog::kDestinationLine2, "", {20, 220, 200, 15}, "Destination, continued"},
    {StatusDialog::kQueue, "", {16, 241, 210, 32}, "Queue"},
    // The run's figures keep a tighter pitch, so that the expected size
    // still stands above the progress bar in the skin's list.
    {1063, "Converting Status:", {16, 275, 120, 15}},
    {1055, "Encoded:", {20, 290, 80, 13}},
    {1056, "Speed:", {20, 303, 70, 13}},
    {1057, "Output Size:", {20, 316, 70, 13}},
    {1058, "Percent:", {20, 329, 70, 13}},
    {1059, "Passed Time:", {20, 342, 70, 13}},
    {1060, "Remain Time:", {20, 355, 70, 13}},
    {StatusDialog::kEncoded, "", {90, 290, 90, 13}, "Encoded"},
    {StatusDialog::kSpeed, "", {90, 303, 90, 13}, "Speed"},
    {StatusDialog::kOutputSize, "", {90, 316, 90, 13}, "Output Size"},
    {StatusDialog::kPercent, "", {90, 329, 90, 13}, "Percent"},
    {StatusDialog::kPassed, "", {90, 342, 90, 13}, "Passed Time"},
    {StatusDialog::kRemaining, "", {90, 355, 90, 13}, "Remain Time"},
    {1070, "Expected Size:", {20, 368, 80, 13}},
    {StatusDialog::kExpectedSize, "", {100, 368, 130, 13}, "Expected Size"},
};

// Each value with the caption shown beside it.
constexpr std::pair<int, int> kCaptionOf[] = {
    {StatusDialog::kSegmentStart, 1007},     {StatusDialog::kSegmentEnd, 1008},
    {StatusDialog::kFrameRate, 1009},        {StatusDialog::kPictureSize, 1054},
    {StatusDialog::kSourceLine1, 1061},      {StatusDialog::kSourceLine2, 1061},
    {StatusDialog::kDestinationLine1, 1062}, {StatusDialog::kDestinationLine2, 1062},
    {StatusDialog::kEncoded, 1055},          {StatusDialog::kSpeed, 1056},
    {StatusDialog::kOutputSize, 1057},       {StatusDialog::kPercent, 1058},
    {StatusDialog::kPassed, 1059},           {StatusDialog::kRemaining, 1060},
    {StatusDialog::kExpectedSize, 1070},
};

// 1042 becomes "control1042". The constructor names the children through this and Label searches
// through it, so a change to the pattern reaches both sides.
QString Name(int id) { return QStringLiteral("control%1").arg(id); }

}  // namespace

StatusDialog::StatusDialog(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint), background_(CorvaneBitmap(165)) {
    setObjectName(QStringLiteral("statusDialog"));
    setWindowTitle(QStringLiteral("Status"));
    setFixedSize(kWidth, kHeight);
    // Showing the panel leaves the keyboard focus where it is, so it can appear beside the main
    // window without interrupting typing there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // With no bitmap the window stays a plain rectangle, and paintEvent fills it with the
    // palette's colour.
    if (!background_.isNull()) setMask(RegionFromBitmap(background_, kRegionKeyColour, 0));
    paintedBackground_ = PaintedBackground(background_);

    for (const LabelDesign& d : kLabels) {
        auto* label = new TextLabel(this);
        label->setObjectName(Name(d.id));
        label->setGeometry(d.rect);
        label->SetText(QString::fromLatin1(d.text));
        if (d.caption) label->setAccessibleName(QString::fromLatin1(d.caption));
    }
    // Has to follow the loop, since both labels of a pair must exist by now. The results are used
    // directly, so every id in kCaptionOf needs its row in kLabels.
    for (const auto& [value, caption] : kCaptionOf) Label(caption)->SetLabelFor(Label(value));
    // Below the figures, in the skin's track and bar.
    progress_ = new RunProgressBar(this);
    progress_->setObjectName(Name(kProgressBar));
    progress_->setGeometry(20, 386, 200, 10);
    progress_->setAccessibleName(QStringLiteral("Progress"));
    auto* close = new IconButton(this);
    close->setObjectName(Name(kCloseButton));
    close->SetIcons(CorvaneIcon(167), CorvaneIcon(166));
    close->setGeometry(0, 207, 10, 25);
    close->setAccessibleName(QStringLiteral("Hide status panel"));
    // Hiding sends no close event, so closeEvent does not run here and the signal is emitted by
    // hand.
    connect(close, &QAbstractButton::clicked, this, [this] {
        hide();
        emit closedByUser();
    });
}

void StatusDialog::SetScale(double f) {
    // Factors from 0.999 up are ignored, and so is a second call once scale_ has left 1.0; the
    // children's geometry would otherwise shrink twice.
    if (f >= 0.999 || scale_ != 1.0) return;
    scale_ = f;
    ScaleChildren(this, f);
    if (auto* close = findChild<IconButton*>(Name(kCloseButton)))
        close->SetIcons(Smaller(CorvaneIcon(167), f), Smaller(CorvaneIcon(166), f));
    // Worked out from the design size, not the present one: a factor of 0.5 gives 122 by 241.
    setFixedSize(qRound(kWidth * f), qRound(kHeight * f));
    ShapeFromBackground(this, background_);
}

TextLabel* StatusDialog::Label(int id) const { return findChild<TextLabel*>(Name(id)); }

void StatusDialog::SetLabel(int id, const QString& text) {
    if (TextLabel* label = Label(id)) label->SetText(text);
}

// An unknown id gives an empty string, the same answer as a label that shows nothing.
QString StatusDialog::LabelText(int id) const {
    const TextLabel* label = Label(id);
    return label ? label->GetText() : QString();
}

void StatusDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (background_.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawImage(rect(), paintedBackground_);
}

// Escape neither closes nor hides the panel.
void StatusDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog's own handler would reject the dialog on Escape, which hides it; accepting the event
    // here keeps it from getting that far.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void StatusDialog::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    // The base class can refuse the close by ignoring the event, so the test comes after its call
    // and listeners hear just of closes that went through.
    if (event->isAccepted()) emit closedByUser();
}
