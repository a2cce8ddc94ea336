#pragma once

// The summary list's and pane's parts, for their own files and their tests.

#include "slack/browse/SkMsgPithWidgets.h"

#include "core/RefCounted.h"
#include "slack/model/SkObs.h"
#include "slack/ui/SkText.h"
#include "slack/ui/SkUserLine.h"
#include "toolkit/UniListView.h"

#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtGui/QFont>

class QLabel;
class QScrollArea;

namespace Sk {

class SingleMsgWidget;
class StringSub;
class UserBannerWidget;

namespace MsgPithListActionsImpl {

class Priv : public QObject {
public:
    explicit Priv(MsgPithListActions* q);

    void refreshEnabled();
    bool isSet() const { return world != 0 && bool(pith); }
    void openChannel();
    void copyPermalink();
    void copyText();
    void openInBrowser();

    MsgPithListActions* q;
    SkWorld world = 0;
    MsgPith pith;
    QPointer<QWidget> context;
    QAction* openChanAct;
    QAction* copyLinkAct;
    QAction* copyTextAct;
    QAction* browserAct;
    QVector<QAction*> list;
};

// Whether a permalink may go to the browser: a scheme the message links
// allow, and a web page or mail address.
bool isBrowsablePermalink(const QString& permalink);

} // namespace MsgPithListActionsImpl

namespace MsgPithsUniListImpl {

using Key = QPair<SkId, SkTs>;
struct Vis;

class ListView : public UniListView<Key, Util::RefCounted<Vis>> {
public:
    explicit ListView(MsgPithsUniList* owner);
    ~ListView() override;

    QSize sizeHint() const override;

    void setListData(SkWorld world, const QVector<MsgPith>& items);
    MsgPith singleSelection() const;
    void setAnchored(bool anchor);
    // Repaints every visible row that shows this visual.
    void repaintVis(const Vis* vis);
    // The rectangle of the text line in a row, and the widest text the
    // rows can show.
    QRect textRect(const QRect& rowRect) const;

    MsgPithsUniList* owner;
    SkWorld world = 0;
    QVector<MsgPith> items;
    QHash<Key, MsgPith> byKey;
    QVector<Key> keys;
    int lineHeight = 0;
    int hInset = 0;
    int vInset = 0;
    int gap = 0;
    QFont boldFont;
    UserLineStyle userLineStyle;
    RichTextStyle textStyle;
    RichTextPalette textPalette;
    RichTextPalette textPaletteSel;
    bool anchored = false;
    bool atBottom = true;

protected:
    void keysList(const Key** keys, int* count) override;
    void paintItem(QPainter* p, const QRegion& exposed, const QRect& rowRect, const Key& key,
        const Util::RefCounted<Vis>& vis) override;
    Util::RefCounted<Vis> mapItem(const Key& key) override;
    void unmapItem(const Key&, const Util::RefCounted<Vis>&) override {}

private:
    void paintHeader(QPainter* p, const QRect& box, Vis* vis, bool selected) const;
    void paintText(QPainter* p, const QRect& rect, Vis* vis, bool selected) const;
    void onScrollValue(int value);
    void onScrollRange(int min, int max);
};

// The row's text, cut after enough of it to overflow the widest row: a
// long message is never laid out whole for one line.
struct VisText : RichText {
    Vis* vis = nullptr;
};
struct VisLine : EasyUserLine {
    Vis* vis = nullptr;
};
struct VisChan : Obs::Chan {
    Vis* vis = nullptr;
};

struct Vis {
    explicit Vis(ListView* owner);
    Vis(const Vis&) = delete;
    Vis& operator=(const Vis&) = delete;

    // Gives the rich text enough of the summary's text to overflow `width`.
    void setTextFor(int width);

    qint32 refCount = 0;
    ListView* owner;
    Key key;
    VisChan chan;
    VisLine user;
    VisText text;
    QString timeText;
    QString fullText;
    // Characters handed to the rich text; the whole text when not cut.
    int cutAt = 0;
    bool isCut = false;
};

// The name a row shows for a channel: "#" and the name for a channel, the
// members for a conversation, the placeholder while unknown.
QString chanHeaderName(const Obs::Chan& chan);

// The end of a prefix of `text` of at least `minLength` characters that
// stops outside markup (links, mentions, code, entities, emoji); the
// text's length when there is none.
int markupSafeCut(const QString& text, int minLength);

} // namespace MsgPithsUniListImpl

namespace MsgPithDetailWidgetImpl {

class Priv : public QObject {
public:
    explicit Priv(MsgPithDetailWidget* q);

    void updateHeader();

    MsgPithDetailWidget* q;
    SkWorld world = 0;
    MsgPith pith;
    StringSub* header;
    QLabel* headerLabel;
    UserBannerWidget* banner;
    QScrollArea* scroll;
    SingleMsgWidget* message;
};

} // namespace MsgPithDetailWidgetImpl

namespace MsgPithListDetailSplitImpl {

class Priv : public QObject {
public:
    explicit Priv(MsgPithListDetailSplit* q);

    void onSelectionChanged();

    MsgPithListDetailSplit* q;
    MsgPithsUniList* list;
    MsgPithDetailWidget* detail;
    MsgPithListActions* actions;
};

} // namespace MsgPithListDetailSplitImpl

} // namespace Sk
