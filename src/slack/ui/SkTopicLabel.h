#pragma once

// A channel topic as one line of Slack rich text with clickable links, for
// the channel tab's tool bar. Links go through the one link rule of the
// Slack menus.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>
#include <memory>

namespace Sk {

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

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    struct Priv;
    std::unique_ptr<Priv> d;
};

} // namespace Sk
