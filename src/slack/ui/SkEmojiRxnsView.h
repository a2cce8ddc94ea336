#pragma once

// The reactions under a Slack message: a wrapping row of equal chips, each
// the emoji (or its name while there is no image) and the count. A renderer
// as SkRenderer.h describes; the owner sets hover and press looks.

#include "slack/model/SkObs.h"
#include "slack/model/SkRelay.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkRenderer.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QVector>
#include <QtGui/QFont>
#include <QtGui/QPalette>

class QPainter;

namespace Sk {

class EmojiRxnsView;

struct EmojiRxnsViewStyleData {
    EmojiRxnsViewStyleData(const QFont& font, const QPalette& palette, bool large);

    qint32 refCount = 0;
    qint16 chipHeight = 0;
    qint16 digitWidth = 0;
    QFont font;
    QPalette palette;
};

class EmojiRxnsViewStyle : public StyleHandle<EmojiRxnsViewStyleData> {
public:
    enum SizeMode : quint8 { Small = 0, Large = 1 };
    static EmojiRxnsViewStyle create(const QFont& font, const QPalette& palette, SizeMode mode);
};

namespace EmojiRxnsViewImpl {

int rxnViewWidth(const EmojiRxnsViewStyleData& s);
QSize rxnViewSize(const EmojiRxnsViewStyleData& s);

// One chip, kept across layouts while a reaction of its name is shown, so its
// images, count text and looks survive.
struct RxnView {
    enum Mark : quint8 { Highlighted = 1, Pressed = 2, Own = 4 };
    struct CustImg : Obs::CustEmojiImg {
        RxnView* chip = nullptr;
    };

    explicit RxnView(EmojiRxnsView* owner);
    RxnView(const RxnView&) = delete;
    RxnView& operator=(const RxnView&) = delete;

    qint32 refCount = 0;
    EmojiRxnsView* owner;
    EmojiRxn rxn;
    TwemojiFnRelay twemoji;
    CustImg custImg;
    QString countText;
    QPoint pos;
    qint32 countOfText = -1;
    quint8 marks = 0;
};

} // namespace EmojiRxnsViewImpl

class EmojiRxnsView {
public:
    using Callbacks = RendererCallbacks<EmojiRxnsView>;
    using Chip = EmojiRxnsViewImpl::RxnView;

    EmojiRxnsView();
    ~EmojiRxnsView();
    EmojiRxnsView(const EmojiRxnsView&) = delete;
    EmojiRxnsView& operator=(const EmojiRxnsView&) = delete;

    const EmojiRxnsViewStyle& style() const { return m_style; }
    void setStyle(const EmojiRxnsViewStyle& style);
    SkWorld world() const { return m_feed.world(); }
    void setWorld(SkWorld world);
    const QVector<EmojiRxn>& emojiRxns() const { return m_rxns; }
    void setEmojiRxns(const QVector<EmojiRxn>& rxns);
    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int width);
    void setCallbacks(const Callbacks* cbs) { m_marks.setCallbacks(cbs); }

    bool isLayoutDirty() const { return m_marks.isDirty(); }
    void runLayout();
    QSize size() const { return m_size; }
    // `clip` in the painter's coordinates.
    void paint(QPainter* p, const QPoint& topLeft, const QRect& clip);

    // The reaction under `pos`; an empty one when none.
    EmojiRxn hitTest(const QPoint& pos) const;
    // View coordinates; null when no chip has that name.
    QRect rectOfEmojiRxn(const QString& name) const;
    // The union of the chips whose looks changed; an empty name clears all.
    QRect setHighlightedRxn(const QString& name, bool highlighted, bool pressed);

    int chipCount() const { return m_chips.size(); }
    const Chip& chip(int i) const { return *m_chips[i]; }

private:
    friend struct EmojiRxnsViewImpl::RxnView;
    struct Feed : Relay::CustEmojisChg {
        EmojiRxnsView* owner = nullptr;
    };
    static void custEmojisChgCb(Relay::CustEmojisChg* r);
    static void twemojiArrived(void* owner, TwemojiFnRelay* relay);
    static void custEmojiImgArrived(Obs::CustEmojiImg* o);
    void chipImageArrived(Chip* chip);
    void initChip(Chip& chip, const SkCacheRef& cache, int size);
    QRect chipRect(const Chip& chip) const;

    Feed m_feed;
    RendererMarks<EmojiRxnsView> m_marks{true};
    EmojiRxnsViewStyle m_style;
    QVector<EmojiRxn> m_rxns;
    QVector<Util::RefCounted<Chip>> m_chips;
    QSize m_size{0, 0};
    int m_maxWidth = 0;
};

} // namespace Sk
