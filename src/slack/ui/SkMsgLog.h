#pragma once

// The message log of one Slack conversation (a channel, or one thread of
// it): a stack of entries painted in a viewport.
//
// Least form: the owner stacks entries itself (placeEntries); the history
// walk, scrolling and mouse interaction come with the log's layout pass.

#include "slack/ui/SkMsgLogJig.h"

#include <QtWidgets/QWidget>

namespace SkMsgLogImpl {

struct Priv {
    enum Flags : quint8 { SelBorderQuickEditFlag = 1, InlineAvatars = 2, FloatingAvatars = 4 };

    SkWorld world = 0;
    SkId chan;
    SkTs thread;
    SkMsgAdj::MsgAdjCache adj;
    QVector<QSharedPointer<Jig>> entries;
    RefcDataMaps maps;
    QExplicitlySharedDataPointer<IconTextLineData> ephemLine;
    QExplicitlySharedDataPointer<IconTextLineData> pinnedLine;
    QFont normalFont;
    QFont boldFont;
    Sk::MsgViewStyle msgViewStyle;
    Sk::UserLineStyle userLineStyle;
    SharedImage threadIcon;
    Sk::MsgLogKey selection;
    // Metrics; -1 until the first style update.
    int avatarSize = -1;
    int leftIndent = -1;
    int lineHeight = -1;
    int topPad = -1;
    int sepThickness = -1;
    int gap = -1;
    int userLineHeight = -1;
    int groupLineHeight = -1;
    int bottomMargin = -1;
    quint8 flags = 0;
    bool layoutWanted = false;
};

} // namespace SkMsgLogImpl

class SkMsgLog : public QWidget {
    Q_OBJECT

public:
    enum SelBorderMode { SelBorderNormal = 0, SelBorderQuickEdit = 1 };
    enum AvatarMode { NoAvatars = 0, InlineAvatars = 1, FloatingAvatars = 2 };

    explicit SkMsgLog(QWidget* parent = nullptr);
    ~SkMsgLog() override;

    void setParams(SkWorld world, SkId chan, SkTs thread);
    SkWorld world() const { return d->world; }
    SkId chan() const { return d->chan; }
    SkTs thread() const { return d->thread; }

    Sk::MsgLogKey selection() const { return d->selection; }
    void setSelection(Sk::MsgLogKey key);
    SelBorderMode selectionBorderMode() const;
    void setSelectionBorderMode(SelBorderMode mode);

    // Style inputs the preferences give the full log: avatar mode, the extra
    // group padding and the fonts (the widget's font and the system's fixed
    // font when not set).
    void setStyleInputs(AvatarMode mode, int extraGroupPadding, const QFont& normal = QFont(),
                        const QFont& code = QFont());

    // Stacks the entries top down at the viewport width, laying each out.
    void placeEntries();

    SkMsgLogImpl::Priv* priv() const { return d; }

    // Repaints a viewport rectangle.
    void repaintRect(const QRect& r) { update(r); }
    void startLayoutTimer() { d->layoutWanted = true; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void updateStyles();

    SkMsgLogImpl::Priv* d;
    AvatarMode m_avatarMode = NoAvatars;
    int m_extraPadding = 0;
    QFont m_normalFont, m_codeFont;
};
