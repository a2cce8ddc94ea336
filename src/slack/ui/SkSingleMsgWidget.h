#pragma once

// One Slack message (a summary or a bare markup text) painted by a message
// view, with clickable links and images, for detail panes. It lays the
// message out for a fixed content width, or for its own width when it
// adapts to resizes.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

namespace Sk {

class MsgPith;

namespace SingleMsgWidgetImpl {
class Priv;
}

class SingleMsgWidget : public QWidget {
public:
    explicit SingleMsgWidget(QWidget* parent = nullptr);
    ~SingleMsgWidget() override;

    SkWorld world() const;
    void setWorld(SkWorld world);
    QString msgText() const;
    void setMsgText(const QString& text);
    // The summary's text, files, attachments, blocks and reactions.
    void setMsgPith(const MsgPith& pith);

    bool adaptsWhenResized() const;
    void setAdaptsWhenResized(bool adapts);
    int contentWidth() const;
    void setContentWidth(int width);

    QSize sizeHint() const override;

    SingleMsgWidgetImpl::Priv* priv() const { return d; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class SingleMsgWidgetImpl::Priv;
    SingleMsgWidgetImpl::Priv* d;
};

} // namespace Sk
