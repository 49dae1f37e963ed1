// A sunken one-line field that shortens long text in the middle ("/home/…/song.kar") and shows the
// whole text as its tool tip, so that long paths never widen or overflow a window.
#pragma once
#include <QLabel>
#include <QResizeEvent>

class Celidelabel : public QLabel {
public:
    explicit Celidelabel(const QString& text = QString(), QWidget* parent = nullptr) : QLabel(parent) {
        setTextFormat(Qt::PlainText);  // texts come from files and must never be read as markup
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setContentsMargins(3, 1, 3, 1);
        settext(text);
    }
    void settext(const QString& t) {
        full = t;
        relayout();
    }
    const QString& text() const { return full; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        relayout();
    }

private:
    void relayout() {
        int w = contentsRect().width() - 2 * margin();
        QString shown = w > 0 ? fontMetrics().elidedText(full, Qt::ElideMiddle, w) : full;
        QLabel::setText(shown);
        setToolTip(shown != full ? full : QString());
    }
    QString full;
};
