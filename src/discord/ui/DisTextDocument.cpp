/*
 * Turns message text into rich text documents recycled from a pool, and tells their users when
 * emoji images, user names or preferences make them stale. setFromParams replaces a document's
 * text by letting a ContentBuilder walk the parsed pieces and insert them with ready-made formats.
 * Meanwhile the builder takes counted references on shared emoji images and records in the
 * manager's indexes which emoji and users the document shows. The manager's handlers look up the
 * affected documents there, or in the set of live ones, and emit a repaint or reparse signal; they
 * do not rebuild text themselves. dropDocument undoes this bookkeeping before a rebuild, on
 * release and on destruction.
 */
#include "discord/ui/DisTextDocument.h"

#include "core/gui/MoxSettings.h"
#include "core/gui/SharedImage.h"
#include "core/MoxGlobalEvents.h"
#include "core/TwemojiUtils.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisChatParse.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtils.h"
#include "discord/ui/DisEmojiImages.h"
#include "discord/ui/ManagerUtils.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QDebug>
#include <QtCore/QSet>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtGui/QScreen>
#include <QtGui/QTextCursor>
#include <QtGui/QTextImageFormat>

#include <map>
#include <memory>
#include <utility>
#include <vector>

DisTextDocumentManager* g_disTextDocumentManager = nullptr;

namespace Impl {

const QString twemojiResNamePrefix = QStringLiteral("twemoji://");
const QString disEmojiResNamePrefix = QStringLiteral("disemoji://");
const QString splatString = QStringLiteral("@");

// The number of documents made on first use, not a ceiling: extra ones are created when the pool
// runs dry and join it on release.
constexpr int PoolSize = 100;
constexpr int MinEmojiSize = 1;
constexpr int MaxEmojiSize = 256;

// The image name is kept as text: QUrl reads the number as a host and
// writes it back as an address ("twemoji://0.0.0.1").
QString resourceNameForTwemoji(int rowId)
{
    return twemojiResNamePrefix + QString::number(rowId);
}

QString resourceNameForDisEmoji(FlakeId emojiId)
{
    return disEmojiResNamePrefix + emojiId.toString();
}

QUrl resourceUrlForTwemoji(int rowId)
{
    return QUrl(resourceNameForTwemoji(rowId));
}

QUrl resourceUrlForDisEmoji(FlakeId emojiId)
{
    return QUrl(resourceNameForDisEmoji(emojiId));
}

// One emoji picture at one size, shared by every document that shows it.
struct ImageResource {
    QUrl url;
    QTextImageFormat format;
    // Null until the picture has been delivered; documents show the placeholder meanwhile.
    SharedImage image;
};
using ResourcePtr = std::shared_ptr<ImageResource>;

// Key to (resource, number of documents holding it).
template <typename K>
class RefCountMap {
public:
    // Calls `make` only when no document holds the key yet; otherwise it shares the existing
    // resource and adds one to the count. A document must take a key once at most, however often
    // it shows the emoji, because dropDocument releases it once.
    template <typename Make>
    ResourcePtr take(const K& key, Make make)
    {
        auto it = m_map.find(key);
        if (it != m_map.end()) {
            ++it->second.second;
            return it->second.first;
        }
        ResourcePtr r = make();
        m_map.emplace(key, std::make_pair(r, 1));
        return r;
    }

    // An unknown key is ignored. With two holders the first release leaves a count of 1, and the
    // second erases the entry, so a later take makes the resource anew.
    void release(const K& key)
    {
        auto it = m_map.find(key);
        if (it == m_map.end())
            return;
        if (--it->second.second <= 0)
            m_map.erase(it);
    }

    // The pointer is borrowed: it stays good only while some document still holds the key.
    ImageResource* find(const K& key) const
    {
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : it->second.first.get();
    }

    int count(const K& key) const
    {
        auto it = m_map.find(key);
        return it == m_map.end() ? 0 : it->second.second;
    }

private:
    std::map<K, std::pair<ResourcePtr, int>> m_map;
};

using TwemojiKey = std::pair<int, int>;      // row id, size
using DisEmojiKey = std::pair<FlakeId, int>; // emoji id, size
using DocKey = Util::PtrKey<DisTextDocument>;

// The formats are copied into the text on insertion, so changing them here does not restyle
// documents that are already built. The emoji size is part of each resource key, so resources of
// an old size live beside new ones until their documents are rebuilt.
struct DocResourceGroup {
    RefCountMap<TwemojiKey> twemoji;
    RefCountMap<DisEmojiKey> disEmoji;

    QFont baseFont;
    QTextCharFormat base;
    QTextCharFormat italic;
    QTextCharFormat bold;
    QTextCharFormat dim;
    QTextCharFormat link;
    QTextCharFormat code;
    QTextCharFormat codeDim;
    QTextCharFormat inlineCode;
    QTextCharFormat selection;
    QTextBlockFormat defaultBlock;
    QTextBlockFormat codeBlock;
    int emojiSize = 28;
};

// With the 96-DPI attribute, fonts are given for 96 DPI and grow with the
// screen's real logical DPI.
QFont scaledFor96Dpi(QFont font)
{
    if (!QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return font;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A font sized in pixels reports a point size of -1 and is left alone.
    if (!screen || font.pointSizeF() <= 0)
        return font;
    // A 10 point font on a screen with 144 logical DPI becomes 10 * 144 / 96 = 15 points.
    font.setPointSizeF(font.pointSizeF() * screen->logicalDotsPerInch() / 96.0);
    return font;
}

// Runs at set-up and again after each preference change, so every format is assigned afresh.
// Without preferences it falls back to the application font, a generic monospace font and 28 pixel
// emoji.
void buildFormats(DocResourceGroup& g)
{
    const QFont messageFont = g_preferences ? g_preferences->message_buffer : QGuiApplication::font();
    const QFont monoFont = g_preferences ? g_preferences->message_monospace : QFont(QStringLiteral("monospace"));
    g.baseFont = scaledFor96Dpi(messageFont);
    const QFont mono = scaledFor96Dpi(monoFont);
    const QPalette pal = QGuiApplication::palette();
    const QBrush dimBrush(pal.color(QPalette::Disabled, QPalette::Text), Qt::SolidPattern);

    // The base format has to be finished first, because the others start as copies of it, or of
    // the code format that is itself built on it.
    g.base = QTextCharFormat();
    g.base.setFont(g.baseFont, QTextCharFormat::FontPropertiesAll);
    g.italic = g.base;
    g.italic.setFontItalic(true);
    g.bold = g.base;
    g.bold.setFontWeight(QFont::Bold);
    g.dim = g.base;
    g.dim.setForeground(dimBrush);
    g.link = g.base;
    g.link.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    g.code = g.base;
    g.code.setFont(mono, QTextCharFormat::FontPropertiesAll);
    g.codeDim = g.code;
    g.codeDim.setForeground(dimBrush);
    g.inlineCode = g.code;
    g.inlineCode.setBackground(QColor(0, 0, 0, 30));
    g.selection = g.base;
    g.selection.setForeground(pal.color(QPalette::HighlightedText));
    g.selection.setBackground(pal.color(QPalette::Highlight));
    g.defaultBlock = QTextBlockFormat();
    g.codeBlock = QTextBlockFormat();
    g.codeBlock.setLeftMargin(5);
    // The preference is forced into the range 1 to 256: 0 gives 1 and 1000 gives 256. The result
    // goes into image heights and resource keys alike.
    g.emojiSize = qBound(MinEmojiSize, g_preferences ? int(g_preferences->chat_emoji_size) : 28, MaxEmojiSize);
}

// What a dropped resource name resolves to. Never empty: Qt's image handler
// reads a file named like the resource when it finds no image, and a parked
// document can still be laid out.
const QPixmap& droppedImage()
{
    // Built on the first call rather than at program start, since a QPixmap needs a running
    // QGuiApplication. Emoji formats set only a height and Qt derives the width from the picture's
    // proportions, so this square pixel takes up 28 by 28 at size 28.
    static const QPixmap p = [] {
        QPixmap px(1, 1);
        px.fill(Qt::transparent);
        return px;
    }();
    return p;
}

}

using namespace Impl;

class DisTextDocumentManagerPriv {
public:
    explicit DisTextDocumentManagerPriv(DisTextDocumentManager* q) : q(q) {}

    void setUp();
    void dropDocument(DisTextDocument* doc);
    void onChanges(const DisChanges& changes);
    void onTwemojiPresented(int rowId, const SharedImage& image);
    void onDisEmojiPresented(const FlakeId& id, int size, const SharedImage& image);
    void onPreferencesChanged();

    DisTextDocumentManager* q;
    // Parked documents without a QObject parent; the manager's destructor has to delete them.
    std::vector<DisTextDocument*> pool;
    // Documents whose text depends on the formats and so must be rebuilt when preferences change.
    // The pointers are plain, which is why a document's destructor goes through dropDocument.
    QSet<DisTextDocument*> live;
    // The three indexes are searched by key to find the documents to refresh, and by document to
    // forget it. They count nothing; the lifetime of the images is up to the counts in `res`.
    ManagerUtils::BiSet<TwemojiKey, DocKey> twemojiIndex;
    ManagerUtils::BiSet<DisEmojiKey, DocKey> disEmojiIndex;
    ManagerUtils::BiSet<FlakeId, DocKey> mentionIndex;
    DocResourceGroup res;
    bool isSetUp = false;
};

class DisTextDocumentPriv {
public:
    // Turns null once the manager is destroyed, so a document that outlives it can tell that there
    // is no pool or index left to update.
    QPointer<DisTextDocumentManager> manager;
    // One entry for each distinct emoji in the document, matching one count in the manager's map.
    // The shared pointer keeps the resource usable here even after that count has been given back.
    std::vector<std::pair<TwemojiKey, ResourcePtr>> twemoji;
    std::vector<std::pair<DisEmojiKey, ResourcePtr>> disEmoji;
    bool hasCodeBlock = false;
};

namespace {

// Callers pass a list of their own rather than an index or the live set, because a slot may
// rebuild its document at once and so change those containers.
template <typename Docs>
void emitEach(const Docs& docs, void (DisTextDocument::*signal)())
{
    // Slots may delete documents, so each one is looked at through a guard.
    QVector<QPointer<DisTextDocument>> guarded;
    guarded.reserve(int(docs.size()));
    for (DisTextDocument* doc : docs)
        guarded.append(doc);
    for (const QPointer<DisTextDocument>& doc : qAsConst(guarded)) {
        if (doc)
            (doc.data()->*signal)();
    }
}

// Fills one document; the manager's formats and indexes come from m.
class ContentBuilder {
public:
    ContentBuilder(DisTextDocument* doc, DisTextDocumentPriv* d, DisTextDocumentManagerPriv* m, QTextCursor& c)
        : doc(doc), d(d), m(m), g(m->res), c(c)
    {
    }

    void build(const DisText::ContentParams& params, DisText::ContentMode::Type mode);

private:
    void insertPlain(QStringView text);
    void insertTwemoji(int rowId);
    void insertDisEmoji(FlakeId id, QStringView name);
    void insertUserMention(FlakeId user, FlakeId guild);
    void insertChannelMention(FlakeId channel);
    void insertRoleMention(FlakeId role);
    void insertLink(QStringView url);
    void insertCodeBlock(QStringView code, QStringView language, bool last, DisText::ContentMode::Type mode);

    DisTextDocument* doc;
    DisTextDocumentPriv* d;
    DisTextDocumentManagerPriv* m;
    const DocResourceGroup& g;
    QTextCursor& c;
    // The format for plain text and new paragraphs: italic for an action, the base format
    // otherwise. build() sets it before anything is inserted.
    QTextCharFormat textFormat;
};

void ContentBuilder::build(const DisText::ContentParams& params, DisText::ContentMode::Type mode)
{
    using namespace DisText::ContentMode;
    textFormat = mode == Action ? g.italic : g.base;
    // Removing the old text leaves one paragraph, which can still carry the code block margin of
    // the previous content, so its formats are set explicitly.
    c.setBlockFormat(g.defaultBlock);
    c.setBlockCharFormat(textFormat);
    // A deleted message shows only the marker; its text is not even parsed, so no emoji or mention
    // gets registered.
    if (mode == Deleted) {
        c.insertText(QStringLiteral("[deleted]"), g.dim);
        return;
    }
    if (mode == Action)
        c.insertText(QStringLiteral("[action] "), g.dim);

    const DisMessageParse::DisplayPieces pieces = DisMessageParse::parseDisplayMessage(params.text);
    for (int i = 0; i < pieces.size(); ++i) {
        const DisMessageParse::DisplayMessagePiece& p = pieces[i];
        switch (p.type) {
        case DisMessageParse::DisplayPlain:
            insertPlain(p.text);
            break;
        case DisMessageParse::DisplayCustomEmoji:
            insertDisEmoji(p.id, p.name);
            break;
        case DisMessageParse::DisplayUserMention:
            insertUserMention(p.id, params.guildId);
            break;
        case DisMessageParse::DisplayLink:
            insertLink(p.text);
            break;
        case DisMessageParse::DisplayChannelMention:
            insertChannelMention(p.id);
            break;
        case DisMessageParse::DisplayRoleMention:
            insertRoleMention(p.id);
            break;
        case DisMessageParse::DisplayCodeBlock:
            // Being the last piece matters because a paragraph is opened after a code block only
            // when something will follow it.
            insertCodeBlock(p.text, p.name, i == pieces.size() - 1, mode);
            break;
        case DisMessageParse::DisplayInlineCode:
            c.insertText(p.text.toString(), g.inlineCode);
            break;
        }
    }
    if (mode == Edited)
        c.insertText(QStringLiteral(" [edited]"), g.dim);
}

// Splits the text into runs of ordinary characters and single emoji. Without a lookup table, or
// with an empty one, the whole text goes in unchanged and emoji are left to the font.
void ContentBuilder::insertPlain(QStringView text)
{
    if (text.isEmpty())
        return;
    const TwemojiUtils::LookupTable* table = g_twemojiImages ? &g_twemojiImages->lookupTable() : nullptr;
    if (!table || table->isEmpty()) {
        c.insertText(text.toString(), textFormat);
        return;
    }
    // Works directly on the characters of `text`, which must therefore stay alive until the loop
    // ends.
    TwemojiSub::Subber subber(table, text.data(), int(text.size()));
    while (!subber.finished()) {
        const TwemojiSub::Run run = subber.step();
        if (run.isEmoji)
            insertTwemoji(run.rowId);
        else if (run.length > 0)
            c.insertText(QString(run.text, run.length), textFormat);
    }
}

void ContentBuilder::insertTwemoji(int rowId)
{
    const TwemojiKey key(rowId, g.emojiSize);
    // A repeated emoji reuses the reference the document already has. Three equal emoji in one
    // message count as 1, and the same emoji in a second document makes it 2.
    for (const auto& held : d->twemoji) {
        if (held.first == key) {
            c.insertImage(held.second->format);
            return;
        }
    }
    // The function runs only for the first document that needs this emoji at this size; later ones
    // share its format and whatever picture has arrived by then.
    ResourcePtr r = m->res.twemoji.take(key, [&] {
        auto made = std::make_shared<ImageResource>();
        made->url = resourceUrlForTwemoji(rowId);
        made->format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        made->format.setName(resourceNameForTwemoji(rowId));
        made->format.setHeight(g.emojiSize);
        if (g_twemojiImages) {
            made->format.setToolTip(g_twemojiImages->findShortcodeForRowId(rowId));
            made->image = g_twemojiImages->requestImage({rowId, g.emojiSize});
        }
        return made;
    });
    d->twemoji.emplace_back(key, r);
    m->twemojiIndex.insert(key, doc);
    // Each document has its own resource table, so the picture must be added to each one. If it is
    // not there yet, the placeholder holds the space until onTwemojiPresented replaces it.
    doc->addResource(QTextDocument::ImageResource, r->url, r->image.isNull() ? droppedImage() : r->image.pixmap());
    c.insertImage(r->format);
}

void ContentBuilder::insertDisEmoji(FlakeId id, QStringView name)
{
    const DisEmojiKey key(id, g.emojiSize);
    for (const auto& held : d->disEmoji) {
        if (held.first == key) {
            c.insertImage(held.second->format);
            return;
        }
    }
    // The name is not part of the key, so documents sharing this emoji also share the tooltip
    // taken from the first one's text.
    ResourcePtr r = m->res.disEmoji.take(key, [&] {
        auto made = std::make_shared<ImageResource>();
        made->url = resourceUrlForDisEmoji(id);
        made->format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        made->format.setName(resourceNameForDisEmoji(id));
        made->format.setHeight(g.emojiSize);
        made->format.setToolTip(name.toString());
        if (g_disEmojiImages)
            made->image = g_disEmojiImages->getEmojiImage(id, g.emojiSize);
        return made;
    });
    d->disEmoji.emplace_back(key, r);
    m->disEmojiIndex.insert(key, doc);
    doc->addResource(QTextDocument::ImageResource, r->url, r->image.isNull() ? droppedImage() : r->image.pixmap());
    c.insertImage(r->format);
}

// Writes the name in bold, in the user's role colour if a guild is given and the cache knows a
// colour. An unknown user appears as "@" and the id, without a discriminator.
void ContentBuilder::insertUserMention(FlakeId user, FlakeId guild)
{
    const bool haveCache = DisCache::connection() != nullptr;
    QTextCharFormat f = g.bold;
    if (haveCache && !guild.isNull()) {
        const quint32 color = DisCache::userRoleColorInGuild(user, guild);
        if (color != DisCache::NoColor)
            f.setForeground(QColor::fromRgb(QRgb(0xFF000000u | color)));
    }
    const QString name = haveCache ? DisCache::userName(user) : QString();
    if (name.isEmpty()) {
        c.insertText(splatString + user.toString(), f);
    } else {
        c.insertText(splatString + name, f);
        if (g_preferences && g_preferences->display_discriminator) {
            const QString discrim = DisCache::userDiscrimWithHash(user);
            if (!discrim.isEmpty())
                c.insertText(discrim, g.dim);
        }
    }
    // Registered even if the name was not found, so that a later change of this user asks for a
    // reparse and the id can give way to the name.
    m->mentionIndex.insert(user, doc);
}

// Unlike user mentions, channel and role mentions are not indexed: their text stays as built until
// the document is filled again.
void ContentBuilder::insertChannelMention(FlakeId channel)
{
    QString name = DisCache::connection() ? DisCache::guildChannelDisplayName(channel) : QString();
    if (name.isEmpty())
        name = QStringLiteral("[Unknown channel]");
    c.insertText(name, g.bold);
}

void ContentBuilder::insertRoleMention(FlakeId role)
{
    QTextCharFormat f = g.bold;
    QString name = QStringLiteral("[Unknown Role]");
    if (DisCache::connection()) {
        const DisUtils::RoleNameAndColor found = DisUtils::findRoleNameAndColor(role);
        if (found.found) {
            name = found.name;
            // A colour of 0 means that the role has none, and the mention keeps the normal text
            // colour.
            if (found.color != 0)
                f.setForeground(QColor::fromRgb(QRgb(0xFF000000u | quint32(found.color))));
        }
    }
    c.insertText(splatString + name, f);
}

// The visible text and the link target are the same string, so a link shows exactly where it
// leads.
void ContentBuilder::insertLink(QStringView url)
{
    QTextCharFormat f = g.link;
    const QString href = url.toString();
    f.setAnchor(true);
    f.setAnchorHref(href);
    c.insertText(href, f);
}

void ContentBuilder::insertCodeBlock(QStringView code, QStringView language, bool last, DisText::ContentMode::Type mode)
{
    // At the start of a paragraph, as when the message opens with code or one code block follows
    // another, the existing paragraph is restyled; inserting a new one would leave an empty line
    // above the code.
    if (!c.atBlockStart())
        c.insertBlock(g.codeBlock, textFormat);
    else
        c.setBlockFormat(g.codeBlock);
    // The language line stays in the block's paragraph, ended by a line break.
    if (!language.isEmpty())
        c.insertText(language.toString() + QChar(QChar::LineSeparator), g.codeDim);
    // Qt turns each newline in the code into a new paragraph with the current block format, so the
    // margin applies to all lines of the block.
    c.insertText(code.toString(), g.code);
    d->hasCodeBlock = true;
    // Returns to normal paragraphs for whatever comes next. Only a final block in a message that
    // is not edited skips this, which avoids an empty last line; in an edited one the " [edited]"
    // mark needs the new paragraph.
    if (!(last && mode != DisText::ContentMode::Edited))
        c.insertBlock(g.defaultBlock, textFormat);
}

} // namespace

// --- DisTextDocument ---

DisTextDocument::DisTextDocument(DisTextDocumentManager* manager, QObject* parent)
    : QTextDocument(parent), d(new DisTextDocumentPriv)
{
    d->manager = manager;
    // The content is replaced as a whole on each rebuild, so an undo history would only keep old
    // messages in memory.
    setUndoRedoEnabled(false);
    setDocumentMargin(0);
}

DisTextDocument::~DisTextDocument()
{
    if (DisTextDocumentManager* m = d->manager) {
        m->d->dropDocument(this);
        auto& pool = m->d->pool;
        // Matters when a parked document is deleted directly: a pointer left in the pool would
        // later be handed out by takeTextDocument.
        pool.erase(std::remove(pool.begin(), pool.end(), this), pool.end());
    }
}

DisTextDocumentManager* DisTextDocument::manager() const
{
    return d->manager;
}

bool DisTextDocument::containsCodeBlock() const
{
    return d->hasCodeBlock;
}

QVariant DisTextDocument::loadResource(int, const QUrl&)
{
    return QVariant();
}

// Also takes the document off the live list, so it gets no refresh signals until it is filled
// again. Emoji still in the text are drawn as the transparent placeholder.
void DisTextDocument::clearResourcesOnly()
{
    if (DisTextDocumentManager* m = d->manager)
        m->d->dropDocument(this);
}

void DisTextDocument::clear()
{
    QTextDocument::clear();
    d->hasCodeBlock = false;
    clearResourcesOnly();
}

// The old text is kept while the document is parked and replaced by the next setFromParams. Call
// this once per take: a second call would put the same document into the pool twice and give it to
// two owners.
void DisTextDocument::release()
{
    DisTextDocumentManager* m = d->manager;
    if (!m) {
        setParent(nullptr);
        deleteLater();
        return;
    }
    m->d->dropDocument(this);
    // Detached from its parent, since otherwise the parent's destruction would delete a document
    // that sits in the pool.
    setParent(nullptr);
    m->d->pool.push_back(this);
}

void DisTextDocument::setFromParams(const DisText::ContentParams& params)
{
    DisTextDocumentManager* m = d->manager;
    if (!m)
        return;
    DisTextDocumentManagerPriv* md = m->d.get();
    md->setUp();
    // Must come before the live entry and the new references below, because it wipes both. An
    // emoji held by this document alone loses its resource here and is requested again if the new
    // text shows it too.
    md->dropDocument(this);

    DisText::ContentMode::Type mode = params.mode;
    if (mode < DisText::ContentMode::Normal || mode > DisText::ContentMode::Action)
        mode = DisText::ContentMode::Normal;
    // A normal message without text has nothing that depends on fonts or emoji, so it is not
    // tracked. A deleted one is tracked even if empty, because its marker uses the formats.
    if (mode != DisText::ContentMode::Normal || !params.text.isEmpty())
        md->live.insert(this);
    d->hasCodeBlock = false;
    // Setting the default font makes Qt lay out the whole document again, so it is skipped when
    // nothing changed.
    if (defaultFont() != md->res.baseFont)
        setDefaultFont(md->res.baseFont);

    // The old content goes first, in the same edit block: inserting before
    // cutting costs far more in the layout, and the change is still one step.
    QTextCursor c(this);
    c.beginEditBlock();
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    ContentBuilder(this, d.get(), md, c).build(params, mode);
    c.endEditBlock();
}

// --- DisTextDocumentManager ---

void DisTextDocumentManagerPriv::setUp()
{
    if (isSetUp)
        return;
    isSetUp = true;
    pool.reserve(PoolSize);
    for (int i = 0; i < PoolSize; ++i)
        pool.push_back(new DisTextDocument(q, nullptr));
    buildFormats(res);
}

// Gives back everything the document holds in the manager. Calling it again does no harm, as the
// lists are then empty and the index entries gone.
void DisTextDocumentManagerPriv::dropDocument(DisTextDocument* doc)
{
    DisTextDocumentPriv* dd = doc->d.get();
    for (const auto& held : dd->twemoji) {
        res.twemoji.release(held.first);
        // The release above may have erased the map's entry, but `held` still owns the resource,
        // so its URL can be read. Overwriting the picture also frees the document's own copy of
        // it.
        doc->addResource(QTextDocument::ImageResource, held.second->url, droppedImage());
    }
    for (const auto& held : dd->disEmoji) {
        res.disEmoji.release(held.first);
        doc->addResource(QTextDocument::ImageResource, held.second->url, droppedImage());
    }
    dd->twemoji.clear();
    dd->disEmoji.clear();
    twemojiIndex.removeB(doc);
    disEmojiIndex.removeB(doc);
    mentionIndex.removeB(doc);
    live.remove(doc);
}

void DisTextDocumentManagerPriv::onChanges(const DisChanges& changes)
{
    std::vector<DisTextDocument*> docs;
    QSet<DisTextDocument*> seen;
    // Someone who mentions two changed users in one message causes a single reparse; the set
    // filters duplicates while the vector keeps the order.
    auto add = [&](DocKey doc) {
        if (!seen.contains(doc.get())) {
            seen.insert(doc.get());
            docs.push_back(doc.get());
        }
    };
    // After an overflow the list of items cannot be relied on, so each document that mentions any
    // user is refreshed.
    if (changes.overflowed()) {
        mentionIndex.forEachPair([&](DocKey doc, const FlakeId&) { add(doc); });
    } else {
        for (const DisChange::Item& item : changes.items) {
            if (item.type == DisChange::UserChanged)
                mentionIndex.forEachB(item.id0, add);
        }
    }
    emitEach(docs, &DisTextDocument::needsReparse);
}

void DisTextDocumentManagerPriv::onTwemojiPresented(int rowId, const SharedImage& image)
{
    // A picture requested before the emoji size changed is of no use to documents built since, so
    // only the current size is accepted.
    if (!isSetUp || image.layoutSize().height() != res.emojiSize)
        return;
    const TwemojiKey key(rowId, res.emojiSize);
    ImageResource* r = res.twemoji.find(key);
    if (!r)
        return;
    // Stored in the shared resource for documents built later; the loop below updates those that
    // already show the emoji.
    r->image = image;
    std::vector<DisTextDocument*> docs;
    twemojiIndex.forEachB(key, [&](DocKey doc) {
        doc->addResource(QTextDocument::ImageResource, r->url, image.pixmap());
        docs.push_back(doc.get());
    });
    if (docs.empty())
        qDebug("Twemoji image was found in resource ref map, but no text documents were found that used it.");
    // The format already fixes the height, so a repaint is enough. `r` must not be used after
    // this, since a slot may release the last document holding it.
    emitEach(docs, &DisTextDocument::needsRepaintOnly);
}

void DisTextDocumentManagerPriv::onDisEmojiPresented(const FlakeId& id, int size, const SharedImage& image)
{
    // The size argument is the request's: the layout height can come out a
    // pixel off when scaled at a fractional device pixel ratio.
    if (!isSetUp || size != res.emojiSize)
        return;
    const DisEmojiKey key(id, size);
    ImageResource* r = res.disEmoji.find(key);
    if (!r)
        return;
    r->image = image;
    std::vector<DisTextDocument*> docs;
    disEmojiIndex.forEachB(key, [&](DocKey doc) {
        doc->addResource(QTextDocument::ImageResource, r->url, image.pixmap());
        docs.push_back(doc.get());
    });
    if (docs.empty())
        qDebug("Discord emoji image was found in resource ref map, but no text documents were found that used it.");
    emitEach(docs, &DisTextDocument::needsRepaintOnly);
}

void DisTextDocumentManagerPriv::onPreferencesChanged()
{
    if (!isSetUp)
        return;
    buildFormats(res);
    // Copied because each rebuild removes its document from the live set and adds it again. All
    // live documents are included, as fonts and colours are stored in their text.
    const std::vector<DisTextDocument*> docs(live.cbegin(), live.cend());
    emitEach(docs, &DisTextDocument::needsReparse);
}

// Connects only to the objects that exist at this moment, so the client, the image providers and
// the global events have to be created before the manager.
DisTextDocumentManager::DisTextDocumentManager(QObject* parent)
    : QObject(parent), d(new DisTextDocumentManagerPriv(this))
{
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& c) { d->onChanges(c); });
    if (g_twemojiImages) {
        connect(g_twemojiImages, &MoxTwemojiImages::imagePresented, this,
            [this](int rowId, const SharedImage& image) { d->onTwemojiPresented(rowId, image); });
    }
    if (g_disEmojiImages) {
        connect(g_disEmojiImages, &DisEmojiImages::emojiPixmapPresented, this,
            [this](const FlakeId& id, int size, const SharedImage& image) { d->onDisEmojiPresented(id, size, image); });
    }
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, [this] { d->onPreferencesChanged(); });
}

DisTextDocumentManager::~DisTextDocumentManager()
{
    // Each deleted document removes itself from the manager's pool, which would disturb a loop
    // over that vector. Swapping it into a local one first leaves the destructors an empty pool to
    // search.
    std::vector<DisTextDocument*> pooled;
    pooled.swap(d->pool);
    for (DisTextDocument* doc : pooled)
        delete doc;
}

// Hands out the most recently released document first, possibly with its old text, so fill or
// clear it before showing it. With a null parent the caller must release or delete it.
DisTextDocument* DisTextDocumentManager::takeTextDocument(QObject* parent)
{
    d->setUp();
    if (d->pool.empty())
        return new DisTextDocument(this, parent);
    DisTextDocument* doc = d->pool.back();
    d->pool.pop_back();
    doc->setParent(parent);
    return doc;
}

// Returns a copy of the current format; fetch it again after a preference change.
QTextCharFormat DisTextDocumentManager::selectionFormat()
{
    d->setUp();
    return d->res.selection;
}

QTextBlockFormat DisTextDocumentManager::codeBlockFormat()
{
    d->setUp();
    return d->res.codeBlock;
}

int DisTextDocumentManager::emojiSize()
{
    d->setUp();
    return d->res.emojiSize;
}

int DisTextDocumentManager::pooledCount() const
{
    return int(d->pool.size());
}

int DisTextDocumentManager::liveCount() const
{
    return d->live.size();
}

// The size must match the one the emoji was inserted with: a resource held at 28 counts as 0 when
// asked for at 32.
int DisTextDocumentManager::twemojiRefCount(int rowId, int size) const
{
    return d->res.twemoji.count(TwemojiKey(rowId, size));
}

int DisTextDocumentManager::disEmojiRefCount(FlakeId emojiId, int size) const
{
    return d->res.disEmoji.count(DisEmojiKey(emojiId, size));
}
