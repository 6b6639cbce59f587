#include "text_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <vector>

#include "accessible_text.h"

namespace {

class TextLabelAccessible : public ReadOnlyTextAccessible {
public:
    explicit TextLabelAccessible(TextLabel* label) : ReadOnlyTextAccessible(label, QAccessible::StaticText) {}

    QString Content() const override { return Label()->GetText(); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return Label()->Caption().isEmpty() ? Label()->GetText() : Label()->Caption();
            case QAccessible::Value:
                return Label()->GetText();
            default:
                return ReadOnlyTextAccessible::text(t);
        }
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        QList<QPair<QAccessibleInterface*, QAccessible::Relation>> out;
        // As Qt words it: the interface given is the label of this one, or
        // is labelled by it.
        if ((match & QAccessible::Label) && Label()->LabelledBy())
            out.append({QAccessible::queryAccessibleInterface(Label()->LabelledBy()), QAccessible::Label});
        if ((match & QAccessible::Labelled) && Label()->LabelFor())
            out.append({QAccessible::queryAccessibleInterface(Label()->LabelFor()), QAccessible::Labelled});
        return out;
    }

private:
    const TextLabel* Label() const { return static_cast<const TextLabel*>(widget()); }
};

QAccessibleInterface* TextLabelFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("TextLabel")) return new TextLabelAccessible(static_cast<TextLabel*>(object));
    return nullptr;
}

}  // namespace

TextLabel::TextLabel(QWidget* parent) : QWidget(parent) {
    // Before any interface of the label is asked for, which caches it.
    static const bool factory_installed = (QAccessible::installFactory(&TextLabelFactory), true);
    Q_UNUSED(factory_installed);
}

QFont TextLabel::LabelFont() {
    // The face name is the one the window has always asked for; where it is
    // missing, narrow faces keep the captions inside their small labels.
    QFont font;
    font.setFamilies({QStringLiteral("Tohoma"), QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans")});
    // Lines about as far apart as the old face's 13-pixel cell, and small
    // enough that the longest caption ("Remain Time:") fits its 70-pixel
    // label (its advance includes the colon's trailing blank pixel).
    font.setPixelSize(10);
    font.setBold(true);
    // Crisp, as owner-drawn captions always were; at this size smoothing
    // only blurs them, and the outline's two passes stay distinct.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QFont TextLabel::Font() const {
    QFont font = LabelFont();
    if (scale != 1.0) font.setPixelSize(qMax(6, qRound(font.pixelSize() * scale)));
    return font;
}

void TextLabel::SetScale(double f) {
    if (f <= 0) return;
    scale = f;
    updateGeometry();
    update();
}

void TextLabel::SetLabelFor(TextLabel* value) {
    if (!value) return;
    if (!labelFor) labelFor = value;  // a value of two lines is named by its first
    value->labelledBy = this;
}

void TextLabel::SetText(const QString& new_text) {
    const QString old_text = text;
    const bool changed = new_text != text;
    text = new_text;
    lines = text.split(QLatin1Char('\n'));
    updateGeometry();
    // Without a background of its own the label needs the parent's pixels
    // under the old text back; the margin covers the shadow pass.
    if (QWidget* parent = parentWidget())
        parent->update(geometry().adjusted(-3, -3, 3, 3));
    else
        update();

    // Labels that are set again to the same text every tick stay quiet.
    if (!changed) return;
    if (Caption().isEmpty()) {
        QAccessibleEvent renamed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
    QAccessibleValueChangeEvent revalued(this, text);
    QAccessible::updateAccessibility(&revalued);
    QAccessibleTextUpdateEvent retexted(this, 0, old_text, text);
    QAccessible::updateAccessibility(&retexted);
}

void TextLabel::SetAlignment(Qt::Alignment new_alignment) {
    alignment = new_alignment & Qt::AlignHorizontal_Mask;
    update();
}

void TextLabel::SetOutline(bool on) {
    outline = on;
    update();
}

QSize TextLabel::sizeHint() const {
    const QFontMetrics metrics(Font());
    int widest = 0;
    for (const QString& line : lines) widest = qMax(widest, metrics.horizontalAdvance(line));
    return QSize(widest + 4, static_cast<int>(lines.size()) * (metrics.height() + 1));
}

void TextLabel::paintEvent(QPaintEvent*) {
    struct Pass {
        QPoint shift;
        QColor colour;
    };
    std::vector<Pass> passes;
    if (!isEnabled()) passes.push_back({QPoint(1, 1), kDisabledShadowColor});
    if (outline) {
        passes.push_back({QPoint(1, 1), kOutlineShadowColor});
        passes.push_back({QPoint(0, 0), kOutlineTextColor});
    } else {
        passes.push_back({QPoint(0, 0), kTextColor});
    }

    QPainter painter(this);
    painter.setClipRect(QRect(1, 1, width() - 1, height() - 1));
    const QFont font = Font();
    painter.setFont(font);
    const QFontMetrics metrics(font, this);
    for (const Pass& pass : passes) {
        painter.setPen(pass.colour);
        int top = 0;
        for (const QString& line : lines) {
            const int line_width = metrics.horizontalAdvance(line);
            int x = 2;
            if (alignment & Qt::AlignRight)
                x = width() - 2 - line_width;
            else if (alignment & Qt::AlignHCenter)
                x = (width() - line_width) / 2;
            painter.drawText(QPoint(x, top + metrics.ascent()) + pass.shift, line);
            top += metrics.height() + 1;
        }
    }
}
