// Text drawn straight over the parent's background, line by line, in a bold
// font, lines about 13 pixels apart: plain black, in outline mode, or
// disabled. Screen readers get the text as its name, or, when a caption is
// set, the caption as its name and the text as its value; either way the
// text can be read through the text interface, and a label can name the
// label whose value it captions.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class TextLabel : public QWidget {
    Q_OBJECT

public:
    static constexpr QColor kTextColor{0, 0, 0};
    static constexpr QColor kOutlineShadowColor{49, 66, 97};
    static constexpr QColor kOutlineTextColor{200, 200, 200};
    static constexpr QColor kDisabledShadowColor{128, 128, 128};

    explicit TextLabel(QWidget* parent = nullptr);

    // Lines are separated by line feeds. Repaints the parent under the label
    // and 3 pixels around it.
    void SetText(const QString& text);
    QString GetText() const { return text; }
    int LineCount() const { return lines.size(); }

    // What the text is, for screen readers ("Output Size" for "12.5 MB"): the
    // accessible name. An empty caption makes the text the name again.
    void SetCaption(const QString& caption) { setAccessibleName(caption); }
    QString Caption() const { return accessibleName(); }

    // This label is the caption shown for `value` ("Speed:" beside the
    // speed): screen readers learn the pair as label and labelled. A caption
    // over several values labels each and names the first as its own.
    void SetLabelFor(TextLabel* value);
    TextLabel* LabelFor() const { return labelFor; }
    TextLabel* LabelledBy() const { return labelledBy; }

    // Qt::AlignLeft (the default), Qt::AlignHCenter or Qt::AlignRight;
    // vertical alignment is ignored.
    void SetAlignment(Qt::Alignment alignment);
    Qt::Alignment GetAlignment() const { return alignment; }

    void SetOutline(bool on);
    bool IsOutline() const { return outline; }

    // The font the label draws with: bold, lines about 13 pixels apart.
    static QFont LabelFont();

    // A window drawn smaller than its design draws its text smaller too, so
    // that it stays inside the label.
    void SetScale(double f);
    double Scale() const { return scale; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont Font() const;

    QString text;
    QStringList lines{QString()};
    Qt::Alignment alignment = Qt::AlignLeft;
    bool outline = false;
    double scale = 1.0;
    QPointer<TextLabel> labelFor, labelledBy;
};
