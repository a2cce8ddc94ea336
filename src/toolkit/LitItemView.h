#pragma once

#include "toolkit/LitContext.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QVector>
#include <QtGui/QRegion>
#include <QtWidgets/QAbstractScrollArea>

#include <cstdint>

class QPainter;

struct LitVisibleItem {
    uint32_t item;
    QRect rect;
};
Q_DECLARE_TYPEINFO(LitVisibleItem, Q_MOVABLE_TYPE);

// Result of a hit test: item ids with their bands, root first. Up to eight
// levels live inline; deeper paths move to the heap.
class LitPath {
public:
    struct Entry {
        uint32_t item;
        QRect rect;
    };

    LitPath() = default;
    LitPath(const LitPath& o);
    LitPath& operator=(const LitPath& o);
    ~LitPath();

    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const Entry& operator[](int i) const { return m_data[i]; }
    Entry& operator[](int i) { return m_data[i]; }
    const Entry& last() const { return m_data[m_size - 1]; }
    Entry* begin() { return m_data; }
    Entry* end() { return m_data + m_size; }
    const Entry* begin() const { return m_data; }
    const Entry* end() const { return m_data + m_size; }

    void clear() { m_size = 0; }
    void append(uint32_t item, const QRect& rect);

    Entry* find(uint32_t item);
    const Entry* find(uint32_t item) const;
    bool contains(uint32_t item) const { return find(item) != end(); }
    int indexOf(uint32_t item) const;

private:
    static constexpr int Inline = 8;
    Entry m_inline[Inline];
    Entry* m_data = m_inline;
    int m_size = 0;
    int m_capacity = Inline;
};

class LitItemView;

namespace LitItemViewUtils {
void buildVisibleItems(QVector<LitVisibleItem>* out, const Lit::Ctx* ctx, uint32_t root, int top,
    const QSize& viewport);
void drawDescending(LitItemView* view, QPainter* painter, const Lit::Ctx* ctx, uint32_t item, int top, int width,
    const QRect& exposed, const QRegion& region);
void findPathAtPointDescending(LitPath* out, const Lit::Ctx* ctx, uint32_t root, int top, int y, int width);
} // namespace LitItemViewUtils

// Tree-structured list: one Lit tree laid out as nested vertical bands, each
// as tall as its item's length. Subclasses keep per-item data in arrays
// indexed by item id and paint each item in paintItem.
class LitItemView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LitItemView(QWidget* parent = nullptr);
    ~LitItemView() override;

    uint32_t rootItem() const { return m_rootItem; }

    // Tree editing; a change that touches the attached tree refreshes the
    // visible list at once, or once at the outermost endEdit.
    uint32_t createItem();
    void deleteItem(uint32_t item);
    void detach(uint32_t item);
    void prependChild(uint32_t parent, uint32_t item);
    void appendChild(uint32_t parent, uint32_t item);
    void insertBefore(uint32_t sibling, uint32_t item);
    void insertAfter(uint32_t sibling, uint32_t item);
    void setItemStyle(uint32_t item, uint32_t style);
    void rebuildLengths(uint32_t item);
    void rebuildAllLengths();
    uint32_t createStyle(int header, int unused = 0);
    void deleteStyle(uint32_t style);
    void setStyleHeader(uint32_t style, int header);

    void beginEdit();
    void endEdit();

    int itemStyle(uint32_t item) const;
    int styleHeader(uint32_t style) const;
    bool itemExists(uint32_t item) const;
    int parent(uint32_t item) const;
    int nextSibling(uint32_t item) const;
    int prevSibling(uint32_t item) const;
    int firstChild(uint32_t item) const;
    int lastChild(uint32_t item) const;
    int lastDescendant(uint32_t item) const;
    int nextLinearly(uint32_t item) const;
    int prevLinearly(uint32_t item) const;
    int nextDescendant(uint32_t root, uint32_t item) const;
    int prevDescendant(uint32_t root, uint32_t item) const;
    bool isDescendantOf(uint32_t ancestor, uint32_t item) const;
    int rootLength() const;
    // A shared copy, const so that a range-for over it reads it in place: a
    // non-const temporary would detach, a deep copy and allocation per call.
    const QVector<LitVisibleItem> visibleItems() const { return m_visibleItems; }
    QRect rectForVisibleItem(uint32_t item) const;
    bool itemIsVisible(uint32_t item) const;
    QRect rectForItem(uint32_t item) const;
    LitPath pathAtPoint(const QPoint& pos) const;

    void ensureItemVisibleWithMinimumScrolling(uint32_t item);
    void invalidate();
    void invalidate(const QRect& rect);
    void invalidate(const QRegion& region);
    void updateScrollBar();
    void rebuildVisibleItems();

    const Lit::Ctx* ctx() const { return m_ctx; }

protected:
    virtual void paintItem(QPainter* painter, uint32_t item, const QRect& band, const QRect& exposed,
        const QRegion& region);
    virtual void visibleItemsChanged();
    virtual void viewportMouseEnterEvent(QEvent* event);
    virtual void viewportMousePositionEvent(const QPoint& pos);
    virtual void viewportMouseLeaveEvent(QEvent* event);

    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

    QPoint mousePos() const { return m_mousePos; }

private:
    friend void LitItemViewUtils::drawDescending(LitItemView*, QPainter*, const Lit::Ctx*, uint32_t, int, int,
        const QRect&, const QRegion&);

    bool isAttached(uint32_t item) const;
    void refresh(bool attached);
    void refreshNow();
    void editItem(void (*op)(Lit::Ctx*, uint32_t), uint32_t item);
    void moveItem(void (*op)(Lit::Ctx*, uint32_t, uint32_t), uint32_t target, uint32_t item);
    const LitVisibleItem* findVisible(uint32_t item) const;

    Lit::Ctx* m_ctx;
    uint32_t m_rootItem;
    QVector<LitVisibleItem> m_visibleItems;
    int m_contentTop = 0;
    QPoint m_mousePos{-1, -1};
    int m_editDepth = 0;
    bool m_rebuildPending = false;
    bool m_builtOnce = false;
};
