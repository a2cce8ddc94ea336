#pragma once

// A channel topic as one line of Slack rich text with clickable links, for
// the channel tab's tool bar. Links go through the one link rule of the
// Slack menus. Under the program's style an overflowing topic fades out at
// the right edge instead of being cut.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

namespace Sk {

namespace TopicLabelImpl {
class Priv;
}

class TopicLabel : public QWidget {
    Q_OBJECT
public:
    explicit TopicLabel(QWidget* parent = nullptr);
    ~TopicLabel() override;

    SkWorld world() const;
    void setWorld(SkWorld world);
    QString text() const;
    void setText(const QString& slackText);

    QSize sizeHint() const override;

    TopicLabelImpl::Priv* priv() const { return d; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    friend class TopicLabelImpl::Priv;
    TopicLabelImpl::Priv* d;
};

} // namespace Sk
