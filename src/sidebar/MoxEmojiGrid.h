#pragma once

// The emoji picker of every chat window: a filter, a size menu and a
// scrolled grid of emoji cells under group headers (Slack custom emoji,
// Discord servers' emoji, the standard set).

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "core/SkCore.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkValues.h"
#include "toolkit/MoxEmojiPicker.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QHash>
#include <QtCore/QMargins>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QVector>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <memory>

class MoxEmojiGridList;
class MoxOverlayWindow;
class QActionGroup;
class QLineEdit;
class QScrollArea;
struct DisChanges;

struct MoxEmojiGridGroup {
    quint64 id = ~quint64(0); // the Discord server; all bits set without one
    QString header;           // empty for Discord groups: the server's name is looked up
    QVector<MoxEmojiPickerKey> items;
};

struct MoxEmojiGridCalc {
    enum Kind { Header = 0, Cell = 1 };
    const void* target = nullptr; // the group of a header, the key of a cell
    QRect rect;
    int kind = Header;

    const MoxEmojiGridGroup* group() const { return static_cast<const MoxEmojiGridGroup*>(target); }
    const MoxEmojiPickerKey* key() const { return static_cast<const MoxEmojiPickerKey*>(target); }
};

// One walk over the grid's headers and cells for one width.
struct MoxEmojiGridIter {
    const QVector<MoxEmojiGridGroup>* groups = nullptr;
    QSize emojiSize;
    QPoint pos;
    int groupIndex = 0;
    int itemIndex = -1; // -1: the group's header comes next
    int right = 0;
    int left = 0;
    int headerHeight = 0;
    int groupSpacing = 0;
    int cellGap = 0;
    int rowGap = 0;

    // False once every group is done; else fills `out` and moves on.
    bool advance(MoxEmojiGridCalc* out);
};

namespace MoxEmojiPickerImpl {

// The key types' fields, read in one place.
int subsetKind(const MoxEmojiPickerSubset& s);
int subsetMaxVersion(const MoxEmojiPickerSubset& s);
FlakeId subsetDisUser(const MoxEmojiPickerSubset& s);
FlakeId subsetDisChannel(const MoxEmojiPickerSubset& s);
SkWorld subsetWorld(const MoxEmojiPickerSubset& s);
bool subsetsEqual(const MoxEmojiPickerSubset& a, const MoxEmojiPickerSubset& b);
int keyKind(const MoxEmojiPickerKey& k);
int keyRow(const MoxEmojiPickerKey& k);
FlakeId keyDisEmoji(const MoxEmojiPickerKey& k);
Sk::CustEmoji keySkEmoji(const MoxEmojiPickerKey& k);
MoxEmojiPickerKey makeSkKey(const Sk::CustEmoji& e);
bool keysEqual(const MoxEmojiPickerKey& a, const MoxEmojiPickerKey& b);

// A Slack custom emoji in the grid's visuals table.
struct SkEmojiHashKey {
    Sk::CustEmoji emoji;
    bool operator==(const SkEmojiHashKey& o) const;
};
uint qHash(const SkEmojiHashKey& k, uint seed = 0);

// The image source of one Slack custom emoji's cells: its own image, or the
// standard emoji it aliases.
struct SkCustEmojiVis : Sk::Obs::CustEmojiImg {
    MoxEmojiGridList* grid = nullptr;
    Sk::CustEmoji emoji;
    TwemojiFnRelay relay;
};

MoxEmojiGridIter gridIter(const MoxEmojiGridList* grid, int width);
// A walk that starts at the first element whose bottom is at or below y,
// found from the groups' sizes without walking the cells above it.
MoxEmojiGridIter gridIterFrom(const MoxEmojiGridList* grid, int width, int y);
void repopulateEmojiItems(MoxEmojiGridList* grid);
void updateHeaderFontHeight(MoxEmojiGridList* grid);
void updateMinHeightForWidth(MoxEmojiGridList* grid);
void updateMouseHover(MoxEmojiGridList* grid, const QPoint& pos);
void setHoveredItem(MoxEmojiGridList* grid, const MoxEmojiPickerKey& key);
QRect findCustEmojiRect(const MoxEmojiGridList* grid, const Sk::CustEmoji& emoji);
void twemojiImagePresented(MoxEmojiGridList* grid, int rowId, const SharedImage& image);
void disEmojiPresented(MoxEmojiGridList* grid, FlakeId id, int size, const SharedImage& image);
void disChanges(MoxEmojiGridList* grid, const DisChanges& changes);
void sk_relay_custEmojiImg(Sk::Obs::CustEmojiImg* obs);
void sk_twemRelayCallback(void* owner, TwemojiFnRelay* relay);
QString getPickerKeyEmojiName(const MoxEmojiPickerKey& key);
// A Discord group's server name ("?" when the store has none), else the group's header.
QString headerText(MoxEmojiGridList* grid, const MoxEmojiGridGroup& group);
}

struct MoxEmojiGridListPriv {
    QVector<MoxEmojiGridGroup> groups;
    QHash<int, SharedImage> twemojiImages;
    QHash<FlakeId, QString> serverNames;
    QHash<FlakeId, SharedImage> disImages;
    QHash<MoxEmojiPickerImpl::SkEmojiHashKey, std::shared_ptr<MoxEmojiPickerImpl::SkCustEmojiVis>> skVisuals;
    QString textFilter;
    QFont headerFont;
    MoxEmojiPickerSubset subset;
    QSize emojiSize{28, 28};
    QSize emojiSpacing{0, 0}; // width: row gap; height: cell gap
    int headerFontHeight = 0;
    QMargins headerMargins;
    int groupSpacing = 8;
    MoxEmojiPickerKey hovered;
    bool mouseInside = false;
};

class MoxEmojiGridList : public QWidget {
    Q_OBJECT
public:
    explicit MoxEmojiGridList(QWidget* parent = nullptr);
    ~MoxEmojiGridList() override;

    QSize emojiSize() const { return d->emojiSize; }
    void setEmojiSize(QSize size);
    QSize emojiSpacing() const { return d->emojiSpacing; }
    void setEmojiSpacing(int rowGap, int cellGap) { setEmojiSpacing(QSize(rowGap, cellGap)); }
    void setEmojiSpacing(QSize spacing);
    QFont headerFont() const { return d->headerFont; }
    void setHeaderFont(const QFont& font);
    QMargins headerMargins() const { return d->headerMargins; }
    void setHeaderMargins(const QMargins& margins);
    int groupSpacing() const { return d->groupSpacing; }
    void setGroupSpacing(int spacing);
    QString textFilter() const { return d->textFilter; }
    void setTextFilter(const QString& filter);
    MoxEmojiPickerSubset subsetFilter() const { return d->subset; }
    void setSubsetFilter(const MoxEmojiPickerSubset& subset);
    MoxEmojiPickerKey currentlyHovered() const { return d->hovered; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    MoxEmojiGridListPriv* priv() const { return d.get(); }

Q_SIGNALS:
    void hovered(const MoxEmojiPickerKey& key, const QRect& itemRect);
    void clicked(const MoxEmojiPickerKey& key, bool wantsDismiss);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void geometryChanged();

    std::unique_ptr<MoxEmojiGridListPriv> d;
};

struct MoxEmojiPickerWindowPriv {
    QLineEdit* filter = nullptr;
    QScrollArea* scroll = nullptr;
    MoxEmojiGridList* grid = nullptr;
    QPointer<MoxOverlayWindow> tooltip;
    QString hoveredName;
    QRect hoveredRect;
    QActionGroup* sizeGroup = nullptr;
    QAction* small = nullptr;
    QAction* medium = nullptr;
    QAction* large = nullptr;
};

// The picker registered with the toolkit's hook.
class MoxEmojiPickerWindow : public MoxEmojiPicker {
    Q_OBJECT
public:
    explicit MoxEmojiPickerWindow(QWidget* parent = nullptr);
    ~MoxEmojiPickerWindow() override;

    // Made as a simple window of 333 x 300, not yet shown.
    static MoxEmojiPicker* createWindow(const MoxEmojiPickerSubset& subset, QWidget* parent);

    void setSubsetFilter(const MoxEmojiPickerSubset& subset) override;

    MoxEmojiPickerWindowPriv* priv() const { return d.get(); }

private:
    std::unique_ptr<MoxEmojiPickerWindowPriv> d;
};

namespace MoxEmojiPickerImpl {
void emojiSizeActionGroupTriggered(MoxEmojiPickerWindow* picker, QAction* action);
void updateEmojiNameToolip(MoxEmojiPickerWindow* picker);
void gridListHoveredEmoji(MoxEmojiPickerWindow* picker, const MoxEmojiPickerKey& key, const QRect& rect);
void gridListClickedEmoji(MoxEmojiPickerWindow* picker, const MoxEmojiPickerKey& key, bool wantsDismiss);
}
