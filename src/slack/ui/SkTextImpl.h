#pragma once

// The inside of Sk::RichText: what a layout made and keeps alive. Shared with
// tests and benchmarks, which look at the pieces.

#include "core/RefCounted.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkParse.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkText.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QPair>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>
#include <QtGui/QTextLayout>

namespace SkTextImpl {

// Kinds of resource boxes; graphics share kinds 1 to 3 (Twemoji, custom
// emoji, code band) with their own numbering below.
enum ResrcKind : quint8 { UserObs = 1, ChanObs = 2, TwemojiImg = 3, CustEmojiImg = 4 };

// An observer or image request a layout keeps alive, shared by reference
// count between the resource list and the graphics that show it.
struct ResrcBox {
    qint32 refCount = 0;
    virtual ~ResrcBox() = default;
};

struct RichTextData;

struct UserBox final : ResrcBox, Sk::Obs::User {
    RichTextData* owner = nullptr;
};
struct ChanBox final : ResrcBox, Sk::Obs::Chan {
    RichTextData* owner = nullptr;
};
struct TwemojiBox final : ResrcBox, TwemojiFnRelay {};
struct CustEmojiBox final : ResrcBox, Sk::Obs::CustEmojiImg {
    RichTextData* owner = nullptr;
};

struct Resrc {
    quint8 kind = 0;
    quint64 key = 0;
    Util::RefCounted<ResrcBox> box;
};

enum GraphicKind : quint8 { GraphicTwemoji = 1, GraphicCustEmoji = 2, GraphicCodeBand = 3 };

struct GraphicItem {
    quint8 kind = 0;
    bool fullWidth = false;         // code bands of code blocks span the laid-out width
    Util::RefCounted<ResrcBox> box; // the image of kinds 1 and 2
};

struct GraphicRect {
    QRect rect; // layout coordinates
    GraphicItem item;
};

using LayoutBox = Util::BoxRefCounted<QTextLayout>;

// Hit entries of pieces that must not answer a hit test.
constexpr int NoHitIndex = 2147483647;

struct WorldDbRelay : Sk::Relay::WorldDb {
    RichTextData* owner = nullptr;
};
struct CustEmojisRelay : Sk::Relay::CustEmojisChg {
    RichTextData* owner = nullptr;
};

enum Flag : quint8 {
    BigEmoji = 1,
    LayoutDirty = 2,
    ReparseNeeded = 4,
    CacheFetched = 8,
    HasCodeBands = 16,
    ShowEdited = 32,
    EmojiChosen = 64, // emojiChoices hold this text's emoji
};

// What one emoji item resolved to: a custom image, and the text laid out
// after it (the standard emoji, the ":name:" fallback, a tone).
struct EmojiChoice {
    Sk::CustEmoji image;
    QString text;
};

struct RichTextData {
    Sk::RichText* owner = nullptr;
    const Sk::RichText::Callbacks* callbacks = nullptr;
    QVector<LayoutBox> layouts; // drawing order; with ShowEdited the suffix is last
    QVector<LayoutBox> pool;    // empty between layouts; keeps its room for the next
    QString text;
    SkParse::ParsingStorage parse;
    WorldDbRelay worldDbRelay;
    CustEmojisRelay custEmojisRelay;
    SkCacheRef cache;
    SkWorld world = 0;
    QVector<Resrc> resources;
    QVector<QPair<QRect, int>> hitMap; // line rectangles and their item index
    QVector<GraphicRect> graphics;
    // In item order. They do not depend on the width or style, so a relayout
    // reuses them until the text, the cache or its custom emoji change.
    QVector<EmojiChoice> emojiChoices;
    Sk::RichTextStyle style;
    int maxWidth = 0;
    int height = 0;
    int width = 0;
    quint8 flags = 0;

    // Marks the layout dirty and tells the owner, once until the next layout.
    void invalidateLayout();
};

void runLayout(RichTextData* d);

// True when the items hold exactly one element besides at most two units of
// white space around it.
bool hasExactlyOneNotWhitespace(const SkParse::ParsingStorage& parse);

} // namespace SkTextImpl
