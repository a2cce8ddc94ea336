#pragma once

#include "shell/MoxNavLoc.h"
#include "toolkit/LitItemView.h"

#include <QtCore/QMargins>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

class MoxJumpMatcher;
class QPainter;
class QRegion;

namespace MoxJump {

using ItemId = quint32;

enum class Vote : quint32 { None = 0, Against = 1, For = 2 };

// How well an item matches. The popup ranks by
// 10 * (sum of the votes' weights) - penalty, highest first.
struct Score {
    quint32 penalty = 0;
    quint32 votes = 0; // vote0 in bits 0-1 ... vote4 in bits 8-9

    Vote vote(int i) const { return Vote((votes >> (2 * i)) & 3u); }
    void setVote(int i, Vote v) { votes = (votes & ~(3u << (2 * i))) | ((quint32(v) & 3u) << (2 * i)); }
    qint32 sortKey() const;
};

using ItemList = QVector<ItemId>;
using MatchList = QVector<QPair<ItemId, Score>>;

struct ActivationOpts {
    bool newTab = false; // Alt+Return or a middle click
};

struct PaintOptions {
    QRect rect;
    bool selected = false;
};

// The look all matchers of one popup share; owned by the popup.
struct Style {
    QWidget* widget = nullptr;
    QPalette palette;
    QFont font;
    QFontMetrics fontMetrics{QFont()};
    QMargins outerMargins;
    QMargins contentMargins;
    int itemHeight = 0;
    Qt::LayoutDirection layoutDirection = Qt::LeftToRight;

    // The popup's values for `widget` with its palette, font and direction.
    static Style forWidget(QWidget* widget);
};

struct MatcherCtorParams {
    QObject* parent = nullptr;
    QWidget* context = nullptr;
    const Style* style = nullptr;
};
}

Q_DECLARE_METATYPE(MoxJump::Score)

// A source of quick-switcher rows; one matcher per open popup.
class IMoxJumpProvider {
public:
    virtual ~IMoxJumpProvider();
    virtual MoxJumpMatcher* createJumpMatcher(const MoxJump::MatcherCtorParams& params) = 0;
};

#define IMoxJumpProvider_iid "Moxtrel.IMoxJumpProvider"
Q_DECLARE_INTERFACE(IMoxJumpProvider, IMoxJumpProvider_iid)

// The base of a provider's matcher: one per open popup. It reports matching
// items with updateMatches, paints its rows and acts on activation.
class MoxJumpMatcher : public QObject {
    Q_OBJECT
public:
    explicit MoxJumpMatcher(const MoxJump::MatcherCtorParams& params);
    ~MoxJumpMatcher() override;

    virtual void setQueryString(const QString& query) = 0;
    virtual void paintItem(QPainter* painter, const QRegion& region, MoxJump::ItemId item,
        const MoxJump::PaintOptions& options) = 0;
    virtual int itemHeight(MoxJump::ItemId item) = 0;
    virtual void activated(MoxJump::ItemId item, const MoxJump::ActivationOpts& options) = 0;
    virtual void visibleItemsChanged(const QVarLengthArray<unsigned int, 32>& items);

Q_SIGNALS:
    // Emitted only through updateMatches and invalidateItem.
    void matchesUpdated(const MoxJump::ItemList& itemsRemoved, const MoxJump::MatchList& matches, QPrivateSignal);
    void itemDirtied(MoxJump::ItemId item, const QRect& subrect, QPrivateSignal);

protected:
    void updateMatches(const MoxJump::ItemList& itemsRemoved, const MoxJump::MatchList& matches);
    // A null subrect means the whole row; else relative to the row's top left.
    void invalidateItem(MoxJump::ItemId item, const QRect& subrect);

    const MoxJump::Style& jumpStyle() const;
    QWidget* contextWidget() const;
    MoxNavLoc contextNavLoc() const;
    QSize defaultDecorationSize() const;
    QRect decorationRect(const MoxJump::PaintOptions& options) const;
    QRect contentsRect(const MoxJump::PaintOptions& options) const;
    void drawBackground(QPainter* painter, const MoxJump::PaintOptions& options) const;
    void drawDecoration(QPainter* painter, const QPixmap& pixmap, const MoxJump::PaintOptions& options) const;

private:
    QPointer<QWidget> m_context;
    const MoxJump::Style* m_style;
};

// The registry of quick-switcher providers, in registration order.
class MoxJumpManager : public QObject {
    Q_OBJECT
public:
    explicit MoxJumpManager(QObject* parent = nullptr);
    ~MoxJumpManager() override;

    void addJumpProvider(QObject* provider);
    void removeJumpProvider(QObject* provider);
    QVector<IMoxJumpProvider*> jumpProviders() const { return providers; }

signals:
    void providerAdded(IMoxJumpProvider* provider);
    void providerRemoved(IMoxJumpProvider* provider);

private:
    QVector<IMoxJumpProvider*> providers;
};

namespace MoxJump {
extern MoxJumpManager* g_moxJumpManager;
}

class QLineEdit;
class MoxJumpView;
class MoxJumpViewPriv;

namespace MoxJumpViewImpl {
// One reported item: at most the first 50 of the list have a row.
struct MatchItem {
    MoxJumpMatcher* matcher;
    MoxJump::ItemId item;
    qint32 sortKey;
    int row; // list item id, or -1
};
constexpr int MaxRows = 50;
}
Q_DECLARE_TYPEINFO(MoxJumpViewImpl::MatchItem, Q_PRIMITIVE_TYPE);

// The popup's result list: one root child per shown row.
class MoxJumpLitView : public LitItemView {
    Q_OBJECT
public:
    explicit MoxJumpLitView(MoxJumpView* owner);
    ~MoxJumpLitView() override;

    // Highest key first; the first min(count, 50) carry rows, in list order.
    const QVector<MoxJumpViewImpl::MatchItem>& matchList() const { return matches; }
    int selection() const { return selected; }
    // The index in matchList() of the entry shown in `row`, or -1.
    int entryOfRow(int row) const;

protected:
    void paintItem(QPainter* painter, uint32_t item, const QRect& band, const QRect& exposed,
        const QRegion& region) override;
    void visibleItemsChanged() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class MoxJumpViewPriv;
    MoxJumpView* owner;
    QVector<MoxJumpViewImpl::MatchItem> matches;
    int selected = -1;
};

// The quick-switcher popup of a chat window: a line edit above the ranked
// rows of every registered provider's matcher.
class MoxJumpView : public QWidget {
    Q_OBJECT
public:
    // `context` is the chat window it was opened from; it may go first.
    MoxJumpView(QWidget* context, QWidget* parent);
    ~MoxJumpView() override;

    void setFocusAndSelectAllInputText();
    void getNewResultsWithCurrentInput();
    QLineEdit* input() const;
    MoxJumpLitView* list() const;
    const MoxJump::Style& jumpStyle() const;
    QVector<MoxJumpMatcher*> matchers() const;

signals:
    void dismissed();

private:
    friend class MoxJumpLitView;
    MoxJumpViewPriv* d;
};

// The provider of the built-in views (notifications and accounts).
class MoxBuiltinJumpProvider : public QObject, public IMoxJumpProvider {
    Q_OBJECT
    Q_INTERFACES(IMoxJumpProvider)
public:
    explicit MoxBuiltinJumpProvider(QObject* parent = nullptr);
    ~MoxBuiltinJumpProvider() override;

    MoxJumpMatcher* createJumpMatcher(const MoxJump::MatcherCtorParams& params) override;
};
