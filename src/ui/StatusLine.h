// The status line at the foot of the main window: what is wrong now, one
// message a line in a fixed order, each read whole. Messages quote file
// names and the words of other programs, so they are plain text; a line
// wider than the window is wrapped, inside a long path where it must, and
// the whole text stays in the tooltip.
#pragma once

#include <QLabel>
#include <QString>
#include <array>

class TStatusLine : public QLabel {
    Q_OBJECT

public:
    // Why no cells were loaded, why the output is silent, why nothing is
    // heard, what went wrong with the last take, why takes are not kept.
    enum class Part { Cells, Midi, Audio, Listen, History };

    explicit TStatusLine(QWidget* parent);

    // Sets one message; an empty text takes it away.
    void Set(Part part, const QString& text);
    // Every message, one a line, unwrapped.
    QString Text() const { return text_; }

    // Wraps the messages at the width the line has now.
    void Fit();

signals:
    // The messages changed, or their wrapping did: the window makes room.
    void Changed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<QString, 5> parts_;
    QString text_;
    bool refitDue_ = false;
};
