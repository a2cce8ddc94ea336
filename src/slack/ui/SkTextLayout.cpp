/*
 * Turns the parsed items of one markup text into positioned text layouts, emoji squares, code
 * bands and hit rectangles. runLayout sets aside the previous pass's layouts and resource boxes
 * for reuse, then a Drafting walks the items in order and moves one cursor along rows. Text goes
 * through takeLayout and fillLines, images through findResrc or addResrc and then placeBox. The
 * boxes' observers call back later: a changed name, cache or emoji set dirties the layout, while
 * an arrived image asks only for a repaint.
 */
#include "slack/ui/SkEmojiRepair.h"
#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkTextImpl.h"

#include <QtGui/QTextLine>

#include <algorithm>
#include <cmath>

namespace SkTextImpl {

namespace {

using SkParse::BufRef;
using SkParse::Item;
using SkParse::ItemKind;

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3.
int rnd(double v)
{
    return int(std::floor(v + 0.5));
}

// ---- Invalidation ----------------------------------------------------------------------

void onUser(Sk::Obs::User* o, Sk::Obs::User::Props, bool)
{
    // The observer is a base of the box made in userMention, so the cast finds the box and,
    // through it, the layout data.
    static_cast<UserBox*>(o)->owner->invalidateLayout();
}

void onChan(Sk::Obs::Chan* o, Sk::Obs::Chan::Props)
{
    static_cast<ChanBox*>(o)->owner->invalidateLayout();
}

void onWorldDb(Sk::Relay::WorldDb* r, const Sk::DbConnRef&, const SkCacheRef& cache)
{
    RichTextData* d = static_cast<WorldDbRelay*>(r)->owner;
    // The relay delivers the new cache itself, so CacheFetched stays set. The emoji choices came
    // from the old cache and must be made again.
    d->cache = cache;
    d->flags &= quint8(~EmojiChosen);
    d->invalidateLayout();
}

void onCustEmojis(Sk::Relay::CustEmojisChg* r)
{
    RichTextData* d = static_cast<CustEmojisRelay*>(r)->owner;
    // The cache object is kept; just the choices made from its custom emoji are outdated.
    d->flags &= quint8(~EmojiChosen);
    d->invalidateLayout();
}

// An image arrived: repaint every graphic that shows it.
void repaintBox(RichTextData* d, const ResrcBox* box)
{
    // A dirty layout is due for a new pass, after which its present rectangles no longer count.
    if ((d->flags & LayoutDirty) || !d->callbacks || !d->callbacks->paintInvalidated)
        return;
    for (const GraphicRect& g : d->graphics) {
        if (g.item.box.get() == box)
            d->callbacks->paintInvalidated(d->owner, g.rect);
    }
}

void onTwemoji(void* owner, TwemojiFnRelay* relay)
{
    // The relay hands back the owner given to _setCallback, which is why this box type has no
    // owner field.
    repaintBox(static_cast<RichTextData*>(owner), static_cast<TwemojiBox*>(relay));
}

void onCustEmojiImg(Sk::Obs::CustEmojiImg* o)
{
    auto* box = static_cast<CustEmojiBox*>(o);
    repaintBox(box->owner, box);
}

// ---- The layout pass ------------------------------------------------------------------

struct Frame {
    // Positions stay fractional during the pass and are rounded when stored, so rounding errors do
    // not add up along a row.
    double maxWidth = 0;
    double x = 0;
    double y = 0;
    // The furthest x reached on any row so far; it becomes the layout's width.
    double widest = 0;
    // The tallest piece on the current row, which is how far closeRow moves down.
    double lineHeight = 0;
};

using SideList = QVarLengthArray<Resrc, 32>;

// One layout pass, made for a single run(). It takes what it can reuse from pool and side, and
// runLayout releases what it leaves there.
class Drafting {
public:
    Drafting(RichTextData* d, QVector<LayoutBox>& pool, SideList& side) : d(d), pool(pool), side(side) {}

    void run();

private:
    bool refValid(BufRef r) const
    {
        // Negative values are refused before the sum is made in 64 bits, where it cannot wrap
        // around.
        return r.offset >= 0 && r.length >= 0 && quint64(r.offset) + quint64(r.length) <= d->parse.text.count;
    }
    // The decoded run, empty when it lies outside the buffer.
    QStringView viewOf(quint64 payload) const
    {
        const BufRef r = BufRef::fromPayload(payload);
        return refValid(r) ? d->parse.view(r) : QStringView();
    }

    // The height is reset, so closing a row that holds nothing moves nowhere. With y at 20 and a
    // height of 16, the next row starts at 36.
    void closeRow()
    {
        f.x = 0;
        f.y += f.lineHeight;
        f.lineHeight = 0;
    }

    QTextLayout* takeLayout(QStringView text, const QFont& font, QTextOption::WrapMode mode,
        const QVector<QTextLayout::FormatRange>& formats = {});
    void fillLines(QTextLayout* l, int index);
    bool refillOneLine(QTextLayout* l, int index);
    void placeFirstLine(QTextLine& line, double a, int index);
    void addHit(int x, int y, int w, int h, int index);
    void plainText(QStringView text, const QFont& font, int index);
    void normalText(QStringView text, int index);
    QRect placeBox(int w, int h);
    Resrc* findResrc(ResrcKind kind, quint64 key);
    Resrc& addResrc(ResrcKind kind, quint64 key, ResrcBox* box);
    void addImage(GraphicKind kind, const Util::RefCounted<ResrcBox>& box);
    void bold(const QString& text);

    void userMention(SkId id);
    void chanMention(SkId id);
    void emoji(const Item& item, int index);
    EmojiChoice chooseEmoji(const Item& item);
    void codeSpan(QStringView code, int index);
    void codeBlock(QStringView code, int index);

    RichTextData* d;
    QVector<LayoutBox>& pool;
    SideList& side;
    const Sk::RichTextStyleData* style = nullptr;
    // Null without an emoji database; standard emoji then stay characters in the text.
    const TwemojiUtils::LookupTable* table = nullptr;
    Frame f;
    // The side of an emoji square. It is part of the image keys, so a new size leads to new image
    // requests.
    int emojiSize = 0;
    int nextEmoji = 0; // the next of d->emojiChoices to reuse
    bool reuseEmoji = false;
    // Set by a code block and cleared by the next text layout or image, so just the piece right
    // after the block sees it.
    bool rowClosedByBlock = false;
    bool keptShaping = false; // the layout takeLayout gave is unchanged from last time
};

// A pooled layout that already holds this text, font and formats is taken
// unchanged, so it keeps its shaping. The pool holds the last layout's list
// reversed: when the pieces are as before, the match is the last entry.
QTextLayout* Drafting::takeLayout(QStringView text, const QFont& font, QTextOption::WrapMode mode,
    const QVector<QTextLayout::FormatRange>& formats)
{
    rowClosedByBlock = false;
    keptShaping = false;
    LayoutBox box;
    if (!pool.isEmpty()) {
        // Old pieces A, B, C lie in the pool as C, B, A. If B is gone from the new text, A comes
        // off the end, then the search passes B and finds C at index 0.
        int at = pool.size() - 1;
        bool kept = false;
        for (int i = at; i >= 0 && !kept; --i) {
            const QTextLayout* l = pool[i].get();
            kept = QStringView(l->text()) == text && l->font() == font && l->formats() == formats;
            if (kept)
                at = i;
        }
        box = std::move(pool[at]);
        // The emptied slot is removed at once, since the search dereferences the entries it looks
        // at.
        pool.remove(at);
        keptShaping = kept;
        // With no match, the last entry was taken and is filled with the new font, text and
        // formats.
        if (!kept) {
            box->setFont(font);
            box->setText(text.toString());
            box->setFormats(formats);
        }
    } else {
        box = LayoutBox::make(text.toString(), font);
        if (!formats.isEmpty())
            box->setFormats(formats);
    }
    // The wrap mode is not part of the match, so it is compared apart and written only when it
    // differs.
    if (box->textOption().wrapMode() != mode) {
        QTextOption option = box->textOption();
        option.setWrapMode(mode);
        box->setTextOption(option);
    }
    // The list shares ownership of the layout, so the returned pointer stays valid while later
    // pieces are appended.
    d->layouts.append(box);
    return d->layouts.last().get();
}

// A line wider than the width (a tab, or one glyph at a tiny width) answers
// only inside the width, which is all the owner shows.
void Drafting::addHit(int x, int y, int w, int h, int index)
{
    d->hitMap.append({QRect(x, y, std::max(0, std::min(w, d->maxWidth - x)), h), index});
}

void Drafting::placeFirstLine(QTextLine& line, double a, int index)
{
    // Pieces of one row are aligned at their tops: the line goes to the row's y whatever its
    // height, and the row grows to the tallest.
    f.lineHeight = std::max(f.lineHeight, line.height());
    line.setPosition(QPointF(f.x, f.y));
    if (index != NoHitIndex)
        addHit(rnd(f.x), rnd(f.y), rnd(a), rnd(line.height()), index);
    f.x += a;
    f.widest = std::max(f.widest, f.x);
}

// beginLayout shapes the text anew. A kept layout that held its whole text on
// one line only needs that line's width set again, as long as the text still
// fits on it: the line is then the one a new layout would make.
bool Drafting::refillOneLine(QTextLayout* l, int index)
{
    if (l->lineCount() != 1)
        return false;
    QTextLine line = l->lineAt(0);
    const int length = l->text().size();
    const auto whole = [&] { return line.textStart() == 0 && line.textLength() >= length; };
    // Where a new line starts while it is broken: tab stops count from there.
    line.setPosition(QPointF());
    // The line is tried in what is left of the row. With 240 in all and x at 200 that is 40; a
    // text 60 wide is no longer whole there, and false sends fillLines to break it anew.
    line.setLineWidth(std::max(0.0, f.maxWidth - f.x));
    if (!whole())
        return false;
    double a = line.horizontalAdvance();
    // A single glyph cannot be broken, so a line may hold its whole text and still overrun the
    // row. It then moves to the next one.
    if (f.x + a > f.maxWidth) {
        line.setLineWidth(f.maxWidth);
        // This refusal, like those above, comes before the cursor moves, so fillLines starts from
        // an unchanged place.
        if (!whole())
            return false;
        closeRow();
        a = line.horizontalAdvance();
    }
    placeFirstLine(line, a, index);
    return true;
}

void Drafting::fillLines(QTextLayout* l, int index)
{
    if (keptShaping && refillOneLine(l, index))
        return;
    // Without the cache, endLayout would drop the shaping that refillOneLine reuses in the next
    // pass.
    l->setCacheEnabled(true);
    l->beginLayout();
    QTextLine line = l->createLine();
    if (line.isValid()) {
        line.setLineWidth(std::max(0.0, f.maxWidth - f.x));
        double a = line.horizontalAdvance();
        // A word that does not fit in the rest of the row starts the next
        // one rather than being cut where the row ends. Text wrapped
        // anywhere (a link) is cut by design and fills the row first.
        const QString& text = l->text();
        const int end = line.textStart() + line.textLength();
        const bool wordWrapped = l->textOption().wrapMode() != QTextOption::WrapAnywhere;
        // "world" with room for three letters ends between "r" and "l", two non-spaces, so it is
        // cut. "hello world" broken after its space is not.
        const bool cutWord = wordWrapped && end > 0 && end < text.size() && !text.at(end - 1).isSpace()
            && !text.at(end).isSpace();
        // At the start of a row a cut word is left as it is, because the next row would offer no
        // more room.
        if (f.x + a > f.maxWidth || (f.x > 0.0001 && cutWord)) {
            closeRow();
            // Setting the width again breaks the same line afresh, so its advance must be read
            // again too.
            line.setLineWidth(f.maxWidth);
            a = line.horizontalAdvance();
        }
        placeFirstLine(line, a, index);
        while ((line = l->createLine()).isValid()) {
            // Down by the height of the whole row just ended, which may come from a taller piece
            // placed before this text.
            f.y += f.lineHeight;
            f.x = 0;
            line.setLineWidth(f.maxWidth);
            line.setPosition(QPointF(0, f.y));
            a = line.horizontalAdvance();
            if (index != NoHitIndex)
                addHit(0, rnd(f.y), rnd(a), rnd(line.height()), index);
            // This line is alone on its row, so its height replaces the old one. The next item
            // goes on from its end.
            f.lineHeight = line.height();
            f.x = a;
            f.widest = std::max(f.widest, a);
        }
    }
    l->endLayout();
}

// Split at line feeds; every piece gets a layout so an empty line keeps its height.
void Drafting::plainText(QStringView text, const QFont& font, int index)
{
    qsizetype start = 0;
    // A code block already ended its row: the line feed after its fence
    // would only add an empty one.
    if (rowClosedByBlock && f.x < 0.0001 && text.startsWith(QLatin1Char('\n')))
        start = 1;
    // The text was nothing but the skipped line feed. An empty text with start at 0 goes on and
    // gets one empty layout.
    if (start == text.size() && start > 0)
        return;
    // A text of "a", two line feeds and "b" becomes three pieces, the middle one empty. A closing
    // line feed yields a last empty piece, so what follows starts on a new row.
    for (;;) {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'), start);
        const QStringView piece = text.mid(start, (nl < 0 ? text.size() : nl) - start);
        fillLines(takeLayout(piece, font, QTextOption::WrapAtWordBoundaryOrAnywhere), index);
        if (nl < 0)
            break;
        closeRow();
        start = nl + 1;
    }
}

QRect Drafting::placeBox(int w, int h)
{
    rowClosedByBlock = false;
    // A box that ends exactly at the width still fits: at 240, one of 16 stays on the row with x
    // at 224 and moves down with x at 225.
    if (f.x + w > f.maxWidth) {
        f.y += f.lineHeight;
        f.x = 0;
        f.lineHeight = h;
    } else {
        f.lineHeight = std::max(f.lineHeight, double(h));
    }
    const QRect r(rnd(f.x), rnd(f.y), w, h);
    f.x += w;
    f.widest = std::max(f.widest, f.x);
    return r;
}

// The new list first (a second mention shares the first one's observer),
// then what the last layout left.
Resrc* Drafting::findResrc(ResrcKind kind, quint64 key)
{
    for (Resrc& r : d->resources) {
        if (r.kind == kind && r.key == key)
            return &r;
    }
    for (int i = 0; i < side.size(); ++i) {
        if (side[i].kind != kind || side[i].key != key)
            continue;
        // The entry moves over with its observer or image request still alive, so a relayout need
        // not start it again.
        d->resources.append(std::move(side[i]));
        // The order in side does not matter, so the last entry fills the gap. If the match is the
        // last entry, it is not moved onto itself.
        if (i != side.size() - 1)
            side[i] = std::move(side.last());
        side.removeLast();
        // Good until the next append to the resources, which may move the entries; the callers use
        // it before that.
        return &d->resources.last();
    }
    return nullptr;
}

// Takes ownership of a newly made box.
Resrc& Drafting::addResrc(ResrcKind kind, quint64 key, ResrcBox* box)
{
    d->resources.append(Resrc{kind, key, Util::RefCounted<ResrcBox>(box)});
    return d->resources.last();
}

void Drafting::addImage(GraphicKind kind, const Util::RefCounted<ResrcBox>& box)
{
    const QRect r = placeBox(emojiSize, emojiSize);
    d->graphics.append(GraphicRect{r, GraphicItem{kind, false, box}});
}

void Drafting::normalText(QStringView text, int index)
{
    if (text.isEmpty())
        return;
    if (!table) {
        plainText(text, style->font, index);
        return;
    }
    TwemojiSub::Subber sub(table, text.data(), int(text.size()));
    while (!sub.finished()) {
        const TwemojiSub::Run run = sub.step();
        if (!run.isEmoji) {
            if (run.length > 0)
                plainText(QStringView(run.text, run.length), style->font, index);
            continue;
        }
        // The row id fills the low 32 bits and the size the high ones. Casting through quint32
        // first keeps a negative id from spreading its sign bits into the size.
        const quint64 key = quint64(quint32(run.rowId)) | (quint64(quint32(emojiSize)) << 32);
        Resrc* r = findResrc(TwemojiImg, key);
        if (!r) {
            auto* box = new TwemojiBox;
            box->_setCallback(d, onTwemoji);
            box->setParams(run.rowId, emojiSize);
            r = &addResrc(TwemojiImg, key, box);
        }
        addImage(GraphicTwemoji, r->box);
    }
}

// Mentions, groups and broadcasts pass through here and leave no hit rectangle.
void Drafting::bold(const QString& text)
{
    fillLines(takeLayout(text, style->boldFont, QTextOption::WrapAtWordBoundaryOrAnywhere), NoHitIndex);
}

void Drafting::userMention(SkId id)
{
    Resrc* r = findResrc(UserObs, id.value());
    if (!r) {
        auto* box = new UserBox;
        box->owner = d;
        box->setCallback(onUser);
        box->setParams(d->world, id, Sk::Obs::User::AutoName, 0);
        r = &addResrc(UserObs, id.value(), box);
    }
    // Until the name is known the unknown name is laid out; onUser then dirties the layout, and
    // the next pass finds this same box and reads the name from it.
    const QString& name = static_cast<UserBox*>(r->box.get())->autoName();
    bold(QLatin1Char('@') + (name.isEmpty() ? Sk::unknownUserName() : name));
}

void Drafting::chanMention(SkId id)
{
    Resrc* r = findResrc(ChanObs, id.value());
    if (!r) {
        auto* box = new ChanBox;
        box->owner = d;
        box->setParams(d->world, id, Sk::Obs::Chan::Type | Sk::Obs::Chan::Name);
        box->setCallback(onChan);
        r = &addResrc(ChanObs, id.value(), box);
    }
    const auto* chan = static_cast<ChanBox*>(r->box.get());
    // A type 1 name gets a "#" unless it has one, so "general" and "#general" both show as
    // "#general". Other types show the name as it is.
    const QString& name = chan->displayName();
    if (name.isEmpty())
        bold(QLatin1Char('#') + Sk::unknownUserName());
    else if (chan->type() == 1 && !name.startsWith(QLatin1Char('#')))
        bold(QLatin1Char('#') + name);
    else
        bold(name);
}

QString repair(QStringView name, int tone)
{
    return Sk::repairColonUnicodeEmoji(name.data(), int(name.size()), Sk::ColonHyphensAsGiven, tone);
}

void Drafting::emoji(const Item& item, int index)
{
    // A new pass appends the choice just before it is read below; a reusing pass walks the old
    // list in step with the items. One emoji item must use up exactly one entry, or the later ones
    // would shift.
    if (!reuseEmoji)
        d->emojiChoices.append(chooseEmoji(item));
    if (nextEmoji >= d->emojiChoices.size())
        return; // cannot happen: the items are the ones the choices were made for
    const EmojiChoice& choice = d->emojiChoices[nextEmoji++];
    if (choice.image) {
        const quint64 key = quint64(choice.image.hashCode()) | (quint64(quint32(emojiSize)) << 32);
        Resrc* r = findResrc(CustEmojiImg, key);
        if (!r) {
            auto* box = new CustEmojiBox;
            box->owner = d;
            box->set(choice.image.imageUrl(), emojiSize, onCustEmojiImg);
            r = &addResrc(CustEmojiImg, key, box);
        }
        addImage(GraphicCustEmoji, r->box);
    }
    // After a custom image this is empty or a tone. A standard emoji's characters become an image
    // inside normalText.
    normalText(choice.text, index);
}

EmojiChoice Drafting::chooseEmoji(const Item& item)
{
    const QStringView name = viewOf(item.a);
    const int tone = int(item.b);
    // The first emoji item fetches the cache, so a text without emoji neither asks for it nor
    // listens for changes. A null cache counts as fetched too; onWorldDb can supply one later.
    if (!(d->flags & CacheFetched)) {
        d->cache = Sk::getWorldCache(d->world);
        if (d->world != 0)
            d->worldDbRelay.set(d->world, onWorldDb);
        d->flags |= CacheFetched;
    }
    EmojiChoice choice;
    QString alias;
    QStringView lookup = name;
    if (d->cache) {
        d->custEmojisRelay.set(d->world, onCustEmojis); // unchanged arguments keep it
        const Sk::CustEmoji c = d->cache->customEmoji(name.data(), int(name.size()));
        // An image wins over an alias. A custom emoji with neither is looked up as a standard one
        // by its own name.
        if (c && !c.imageUrl().isEmpty()) {
            choice.image = c;
        } else if (c && !c.finalAlias().isEmpty()) {
            alias = c.finalAlias();
            // lookup now views the characters that alias owns, so alias must live as long as the
            // repair calls below.
            lookup = alias;
        }
    }
    QString& text = choice.text;
    bool toneIncluded = false;
    if (!choice.image) {
        // For tone 3 the toned form is tried first, then the base emoji with the tone added after
        // it. A name that yields nothing either way is shown between colons.
        text = repair(lookup, tone);
        toneIncluded = !text.isEmpty();
        // Without a toned form, the base emoji and the modifier after it. The
        // alias's target, as above: the custom name itself is no standard emoji.
        if (!toneIncluded && tone != 0)
            text = repair(lookup, 0);
        if (text.isEmpty())
            text = QLatin1Char(':') + name.toString() + QLatin1Char(':');
    }
    // Custom images come here as well, since no tone is included in them, and show the tone behind
    // the image.
    if (tone != 0 && !toneIncluded) {
        // The tone becomes one digit character, so it must lie between 0 and 9; 3 gives
        // "skin-tone-3".
        const QString toneName = QStringLiteral("skin-tone-") + QChar(u'0' + tone);
        const QString modifier = repair(toneName, 0);
        text += modifier.isEmpty() ? QString(QLatin1Char(':') + toneName + QLatin1Char(':')) : modifier;
    }
    return choice;
}

void Drafting::codeSpan(QStringView code, int index)
{
    // The layouts from here on belong to this span. It may wrap or hold line feeds, so each of its
    // lines gets a band as wide as its text.
    const int first = d->layouts.size();
    plainText(code, style->codeFont, index);
    for (int i = first; i < d->layouts.size(); ++i) {
        const QTextLayout* l = d->layouts[i].get();
        for (int k = 0; k < l->lineCount(); ++k) {
            const QTextLine line = l->lineAt(k);
            const QRect r(rnd(line.x()), rnd(line.y()), rnd(line.horizontalAdvance()), rnd(line.height()));
            d->graphics.append(GraphicRect{r, GraphicItem{GraphicCodeBand, false, {}}});
        }
    }
    d->flags |= HasCodeBands;
}

void Drafting::codeBlock(QStringView code, int index)
{
    if (code.isEmpty())
        return;
    if (f.x >= 0.0001)
        closeRow();
    // The line feeds right inside the fences would only add empty rows.
    if (code.size() > 1 && code.front() == QLatin1Char('\n'))
        code = code.mid(1);
    // The size tests leave at least one character, so a block of line feeds alone still makes
    // rows.
    if (code.size() > 1 && code.back() == QLatin1Char('\n'))
        code.chop(1);
    const double top = f.y;
    plainText(code, style->codeFont, index);
    if (f.x >= 0.0001)
        closeRow();
    // With the last row closed, y minus top is the block's height: three rows of 16 below a top of
    // 20 end at 68 and give a band of 48.
    if (f.y > top) {
        const QRect r(0, rnd(top), std::max(1, d->maxWidth), rnd(f.y - top));
        d->graphics.append(GraphicRect{r, GraphicItem{GraphicCodeBand, true, {}}});
        d->flags |= HasCodeBands;
    }
    // Set last, because the layouts taken for the code itself clear it.
    rowClosedByBlock = true;
}

void Drafting::run()
{
    style = d->style.data();
    table = g_twemojiImages && g_twemojiImages->hasDb() ? &g_twemojiImages->lookupTable() : nullptr;
    // The size test reads the parsed items, so parsing must come first. It passes for one element
    // of any kind, but the size matters only to emoji squares.
    emojiSize = (d->flags & BigEmoji) && hasExactlyOneNotWhitespace(d->parse) ? style->bigEmojiSize : style->textHeight;
    f = Frame{double(d->maxWidth), 0, 0, 0, 0};
    reuseEmoji = d->flags & EmojiChosen;
    if (!reuseEmoji) {
        d->emojiChoices.clear();
        // Set before choosing: a relay that fires meanwhile clears it again.
        d->flags |= EmojiChosen;
    }
    const SkParse::ParsingStorage& p = d->parse;
    for (quint32 i = 0; i < p.items.count; ++i) {
        const Item& item = p.items.data[i];
        const int index = int(i);
        switch (item.kind) {
        case ItemKind::Text:
            normalText(viewOf(item.a), index);
            break;
        case ItemKind::UserMention:
            userMention(SkId(item.a));
            break;
        case ItemKind::ChanMention:
            chanMention(SkId(item.a));
            break;
        case ItemKind::Subteam:
            bold(viewOf(item.b).toString());
            break;
        case ItemKind::Shout: {
            static const char* const names[] = {"@channel", "@here", "@everyone"};
            // A value past the three names gives an empty piece instead of a read beyond the
            // array.
            bold(item.a < 3 ? QString::fromLatin1(names[item.a]) : QString());
            break;
        }
        case ItemKind::UrlTitle: {
            // A link without a title shows its address.
            QStringView text = viewOf(item.b);
            if (text.isEmpty())
                text = viewOf(item.a);
            QTextLayout::FormatRange underline;
            underline.start = 0;
            underline.length = int(text.size());
            underline.format.setFontUnderline(true);
            // The title bypasses normalText, so it stays one layout under a single underline and
            // emoji in it remain characters.
            fillLines(takeLayout(text, style->font, QTextOption::WrapAnywhere, {underline}), index);
            break;
        }
        case ItemKind::ColonEmoji:
            emoji(item, index);
            break;
        case ItemKind::Date:
            normalText(Sk::dateTokenText(qint64(item.a)), index);
            break;
        case ItemKind::CodeSpan:
            codeSpan(viewOf(item.a), index);
            break;
        case ItemKind::CodeBlock:
            codeBlock(viewOf(item.b), index);
            break;
        }
    }
    // This must stay the last layout taken, since draw dims the last one.
    if (d->flags & ShowEdited)
        fillLines(takeLayout(QStringLiteral(" [edited]"), style->font, QTextOption::WrapAtWordBoundaryOrAnywhere),
            NoHitIndex);
    // The last row is still open, so its height is added to its top. A text without items gives 0.
    d->height = rnd(f.y + f.lineHeight);
    // A glyph wider than the whole width may have pushed the widest row past it.
    d->width = std::min(rnd(f.widest), d->maxWidth);
}

} // namespace

bool hasExactlyOneNotWhitespace(const SkParse::ParsingStorage& parse)
{
    bool found = false;
    for (quint32 i = 0; i < parse.items.count; ++i) {
        const Item& item = parse.items.data[i];
        if (item.kind == ItemKind::Text) {
            const BufRef r = BufRef::fromPayload(item.a);
            // Two units leave room for one surrogate pair, so a text run holding just an emoji
            // counts as an element. A longer run fails at once, even if it is blank.
            if (r.length > 2)
                return false;
            bool blank = true;
            if (r.offset >= 0 && r.length >= 0 && quint64(r.offset) + quint64(r.length) <= parse.text.count) {
                for (QChar c : parse.view(r))
                    blank = blank && c.isSpace();
            }
            if (blank)
                continue;
        }
        if (found)
            return false;
        found = true;
    }
    return found;
}

void runLayout(RichTextData* d)
{
    if (!(d->flags & LayoutDirty))
        return;
    // The last layout's text layouts become the pool; the list starts empty
    // with the pool's room from last time.
    QVector<LayoutBox>& pool = d->pool;
    pool.swap(d->layouts);
    std::reverse(pool.begin(), pool.end()); // last-first hands them out in their old order
    d->layouts.reserve(pool.size());
    d->hitMap.clear();
    d->graphics.clear();
    d->flags &= quint8(~HasCodeBands);
    // A change of width or style alone keeps the parsed items, which the emoji choices and hit
    // indices refer to.
    if (d->flags & ReparseNeeded) {
        d->flags &= quint8(~ReparseNeeded);
        d->parse.clear();
        if (!d->text.isEmpty())
            SkParse::parse(&d->parse, d->text.constData(), d->text.size());
    }
    SideList side;
    // The old resources are moved aside rather than dropped, so findResrc can take back those the
    // new layout still needs.
    for (Resrc& r : d->resources)
        side.append(std::move(r));
    d->resources.clear();
    // Without a style or a usable width the result is an empty layout of size zero. It still
    // counts as done, and the old resources are released below.
    if (d->style.isNull() || d->maxWidth < 1) {
        d->width = 0;
        d->height = 0;
    } else {
        Drafting(d, pool, side).run();
    }
    // Cleared after the pass, so an observer that calls back while it is being set up finds the
    // flag still set and does not notify the owner.
    d->flags &= quint8(~LayoutDirty);
    // Observers and image requests the new layout did not take end here.
    side.clear();
    pool.clear();
}

} // namespace SkTextImpl
