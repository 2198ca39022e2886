#include "ui/StatusLine.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QStringList>

#include "ui/Design.h"

namespace {

// Breaks each line of `text` into lines no wider than `width`, between words
// where it can and inside a word (a long path) where it must.
QString WrapToWidth(const QString& text, const QFontMetrics& metrics, int width)
{
    if (width <= 0)
        return text;
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (QString word : paragraph.split(QLatin1Char(' '))) {
            const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (metrics.horizontalAdvance(joined) <= width) {
                line = joined;
                continue;
            }
            if (!line.isEmpty())
                lines << line;
            while (word.size() > 1 && metrics.horizontalAdvance(word) > width) {
                int fits = 1;
                while (fits < word.size() && metrics.horizontalAdvance(word.left(fits + 1)) <= width)
                    ++fits;
                lines << word.left(fits);
                word = word.mid(fits);
            }
            line = word;
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

TStatusLine::TStatusLine(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("StatusLine"));
    setTextFormat(Qt::PlainText);
    // A long message must not hold the window wider than the screen.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TStatusLine::Set(Part part, const QString& text)
{
    QString& message = parts_[static_cast<std::size_t>(part)];
    if (message == text)
        return;
    message = text;
    QStringList shown;
    for (const QString& p : parts_)
        if (!p.isEmpty())
            shown << p;
    text_ = shown.join(QLatin1Char('\n'));
    setToolTip(PlainToolTip(text_));
    setText(text_);
    emit Changed();
}

void TStatusLine::Fit()
{
    const QString wrapped = isVisible() ? WrapToWidth(text_, fontMetrics(), contentsRect().width()) : text_;
    if (wrapped != text())
        setText(wrapped);
}

void TStatusLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A resize comes in the middle of the window's layout: the words are
    // wrapped again, and the window makes room, once the layout is done.
    if (event->size().width() != event->oldSize().width() && !text_.isEmpty() && !refitDue_) {
        refitDue_ = true;
        QMetaObject::invokeMethod(this, [this] {
            refitDue_ = false;
            const QString before = text();
            Fit();
            if (text() != before)
                emit Changed();
        }, Qt::QueuedConnection);
    }
}
