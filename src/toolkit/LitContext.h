#pragma once

#include "core/MakeID.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

// Tree store behind LitItemView: a forest of items addressed by dense ids.
// Every item caches its length (its style's header plus its children's
// lengths), kept right incrementally by every structural change. Nothing is
// validated: ids must be allocated and structural preconditions hold.
namespace Lit {

constexpr uint32_t None = 0xFFFFFFFF;

struct Node {
    uint32_t parent;
    uint32_t prevSibling;
    uint32_t nextSibling;
    uint32_t firstChild;
    uint32_t lastChild;
    uint32_t style;
    uint32_t length;
};

struct Style {
    uint32_t header;
};

// A parent's children in order with the running end of their bands.
struct ChildIndex {
    std::vector<uint32_t> children;
    std::vector<int64_t> ends;
};

struct Ctx {
    Ctx();
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;

    MakeID itemIds;
    MakeID styleIds;
    std::vector<Node> nodes;
    std::vector<Style> styles;
    // Lookup cache for long child lists, built on first use and dropped by
    // any change to the list or to a child's length, so a scroll step over a
    // long list costs a binary search instead of a walk.
    mutable std::unordered_map<uint32_t, ChildIndex> childIndex;
    // An item's position in its parent's index, while that index exists.
    mutable std::vector<uint32_t> indexPos;
};

uint32_t createItem(Ctx* ctx);
void deleteItem(Ctx* ctx, uint32_t item);
void detach(Ctx* ctx, uint32_t item);
void prependChild(Ctx* ctx, uint32_t parent, uint32_t item);
void appendChild(Ctx* ctx, uint32_t parent, uint32_t item);
void insertBefore(Ctx* ctx, uint32_t sibling, uint32_t item);
void insertAfter(Ctx* ctx, uint32_t sibling, uint32_t item);

uint32_t createStyle(Ctx* ctx, int header, int);
void deleteStyle(Ctx* ctx, uint32_t style);
void setStyleHeader(Ctx* ctx, uint32_t style, int header);
void setItemStyle(Ctx* ctx, uint32_t item, uint32_t style);

void rebuildLengths(Ctx* ctx, uint32_t item);
void rebuildAllLengths(Ctx* ctx);

uint32_t nextLinearly(const Ctx* ctx, uint32_t item);
uint32_t prevLinearly(const Ctx* ctx, uint32_t item);
uint32_t lastDescendant(const Ctx* ctx, uint32_t item);
uint32_t nextDescendant(const Ctx* ctx, uint32_t root, uint32_t item);
uint32_t prevDescendant(const Ctx* ctx, uint32_t root, uint32_t item);
bool isDescendantOf(const Ctx* ctx, uint32_t ancestor, uint32_t item);
// Length in the upper 32 bits, offset within the topmost ancestor's band in
// the lower 32 bits.
uint64_t itemSpan(const Ctx* ctx, uint32_t item);

// First sibling at or after item whose band, laid out from *y on, reaches
// limit (*y + length >= limit); *y moves past the bands skipped. None when
// every band ends above limit.
uint32_t skipSiblingsAbove(const Ctx* ctx, uint32_t item, int* y, int limit);

// Header height of a style id; 0 for None.
uint32_t headerOf(const Ctx* ctx, uint32_t style);

void printDebugInfo(const Ctx* ctx);
void printIterDebug(const Ctx* ctx);

} // namespace Lit
