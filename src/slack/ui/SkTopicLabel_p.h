#pragma once

// The topic label's state, for its tests.

#include "slack/ui/SkText.h"
#include "slack/ui/SkTopicLabel.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QObject>

namespace Sk::TopicLabelImpl {

// Widths of the fade at the right edge of an overflowing topic.
constexpr int FadeColumns = 15;
constexpr int MinFadeWidth = FadeColumns + 1;

class Priv : public QObject {
public:
    explicit Priv(TopicLabel* owner);
    ~Priv() override;

    struct Text : RichText {
        TopicLabel* owner = nullptr;
    };

    void restyle();
    void setParams();
    void ensureLayout();
    // A position in widget coordinates; (0, 0) stands for none.
    void updatePointer(const QPoint& widgetPos);
    QPoint toTextPos(const QPoint& widgetPos) const;
    void startPointerTimer();

    TopicLabel* owner;
    SkWorld world = 0;
    QString text;
    Text rich;
    RichTextPalette palette;
    QBasicTimer pointerTimer;
    bool handCursor = false;

protected:
    void timerEvent(QTimerEvent* e) override;
};

extern const RichText::Callbacks rtcbs;

} // namespace Sk::TopicLabelImpl
