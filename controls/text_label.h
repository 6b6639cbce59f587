// Text drawn straight over the parent's background, line by line, in a bold
// font, lines about 13 pixels apart: plain black, in outline mode, or
// disabled.
#pragma once

#include <QColor>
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

    // Qt::AlignLeft (the default), Qt::AlignHCenter or Qt::AlignRight;
    // vertical alignment is ignored.
    void SetAlignment(Qt::Alignment alignment);
    Qt::Alignment GetAlignment() const { return alignment; }

    void SetOutline(bool on);
    bool IsOutline() const { return outline; }

    // The font the label draws with: bold, lines about 13 pixels apart.
    static QFont LabelFont();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text;
    QStringList lines{QString()};
    Qt::Alignment alignment = Qt::AlignLeft;
    bool outline = false;
};
