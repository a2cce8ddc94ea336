#pragma once

// The windows a message menu opens to edit a message, reply in a new thread
// or share a message. Their openers make the windows (title, flags, closing).

#include "core/SkCore.h"
#include "slack/ui/SkAttachView.h"

#include <QtWidgets/QWidget>

class QCheckBox;
class QDialogButtonBox;
class QPushButton;
class SkChatTextInput;

// A chat input with an optional "Broadcast Reply" check and Cancel and an
// accept button. Return does nothing here: the accept button applies.
class SkMsgEdit : public QWidget {
    Q_OBJECT
public:
    explicit SkMsgEdit(QWidget* parent = nullptr);
    ~SkMsgEdit() override;

    void setParams(SkWorld world, SkId chan);
    SkWorld world() const { return m_world; }
    SkId chan() const { return m_chan; }
    // Slack markup.
    QString text() const;
    void setUnparsedText(const QString& text);
    QString acceptButtonText() const;
    void setAcceptButtonText(const QString& text);
    bool showBcastCheck() const;
    void setShowBcastCheck(bool show);
    bool isBcastChecked() const;

    SkChatTextInput* input() const { return m_input; }
    QPushButton* acceptButton() const { return m_accept; }
    QCheckBox* bcastCheck() const { return m_check; }

Q_SIGNALS:
    void canceled();
    void submitted();

private:
    void updateAcceptButton();

    SkWorld m_world = 0;
    SkId m_chan;
    QString m_loaded;
    SkChatTextInput* m_input;
    QDialogButtonBox* m_buttons;
    QCheckBox* m_check;
    QPushButton* m_accept;
};

namespace SkMsgSharePromptImpl {

// Shows one attachment, aligned in the widget.
class AttachViewWidget : public QWidget {
public:
    explicit AttachViewWidget(QWidget* parent = nullptr);
    ~AttachViewWidget() override;
    void setParams(SkWorld world, const Sk::AttachInfo& attach);
    Qt::Alignment alignment() const { return m_align; }
    void setAlignment(Qt::Alignment a);
    const Sk::AttachView& view() const { return m_view; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct View : Sk::AttachView {
        AttachViewWidget* w = nullptr;
    };
    static const Sk::AttachView::Callbacks viewCbs;
    QPoint viewOrigin() const;

    View m_view;
    Sk::AttachViewStyle m_style;
    Qt::Alignment m_align = Qt::AlignHCenter | Qt::AlignVCenter;
};

} // namespace SkMsgSharePromptImpl

// A message shown as it would be shared, a comment box and Share; shares
// into the message's own channel.
class SkMsgSharePrompt : public QWidget {
    Q_OBJECT
public:
    explicit SkMsgSharePrompt(QWidget* parent = nullptr);
    ~SkMsgSharePrompt() override;
    void setParams(SkWorld world, SkId chan, SkTs ts);

    SkMsgSharePromptImpl::AttachViewWidget* preview() const { return m_preview; }
    SkChatTextInput* commentInput() const { return m_comment; }
    QPushButton* shareButton() const { return m_share; }

Q_SIGNALS:
    void finished();

private:
    void share();

    SkWorld m_world = 0;
    SkId m_chan;
    SkTs m_ts;
    SkMsgSharePromptImpl::AttachViewWidget* m_preview;
    SkChatTextInput* m_comment;
    QDialogButtonBox* m_buttons;
    QPushButton* m_share;
};
