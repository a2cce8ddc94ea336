/*
 * Turns the service's JSON for files, attachments, their actions and dialogs into shared immutable
 * records, and builds the JSON payloads that answer an attachment's button or menu. Each
 * makeFromJs fills a fresh record and then hands it to its handle, after which nothing here
 * changes it. Words from the JSON are stored as small numbers through lookup tables, whose order
 * must match the enums in the header. Attachments parse their actions, dialogs parse their
 * elements, and both actions and elements read their options through the same helpers. On the way
 * out, the stored ids, names and kinds are written back as the same JSON keys they were read from.
 */
#include "slack/session/SkMisc.h"

#include <QtCore/QRandomGenerator>

namespace {

using SkJs::Arr;
using SkJs::Key;
using SkJs::Obj;
using SkJs::Str;

// A whole number within [lo, hi].
bool wholeIn(const SkJs::Value& v, double lo, double hi, double* out)
{
    double n = 0;
    // `out` is written only on success, so a caller's variable keeps its old value when the number
    // is missing, fractional or out of range.
    if (!v.toWholeNumber(&n) || n < lo || n > hi)
        return false;
    *out = n;
    return true;
}

// Both keys integer-typed: their size; else (-1, -1).
QSize intSize(const Obj& o, Key w, Key h)
{
    int width = 0, height = 0;
    if (o.getInt(w, &width) && o.getInt(h, &height))
        return QSize(width, height);
    return QSize(-1, -1);
}

// The index of `s` in `names`, or `fallback`.
template <size_t N>
quint8 lookup(const Str& s, const Key (&names)[N], quint8 fallback = 0)
{
    // The position in the table is the value that gets stored, so reordering a table changes what
    // its words mean. The cast to quint8 limits a table to 256 entries.
    for (size_t i = 0; i < N; ++i) {
        if (s == names[i])
            return quint8(i);
    }
    return fallback;
}

// `count` hex digits as a number; -1 when one is not a digit.
int hexNumber(const char* p, int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const int d = SkJs::hexDigit(p[i]);
        // One bad digit spoils the whole number. Callers pass at most four digits, so the largest
        // result is 65535 and -1 cannot be mistaken for a value.
        if (d < 0)
            return -1;
        n = n * 16 + d;
    }
    return n;
}

// 16 bits to 8 with rounding, as colours do it.
quint32 div257(quint32 x)
{
    // Divides by 257 to the nearest whole number without a division. 0xFFFF gives (65663 - 256) >>
    // 8 = 255, and 0x8080 gives (33024 - 129) >> 8 = 128, so a doubled byte comes back as that
    // byte.
    return (x + 128 - ((x + 128) >> 8)) >> 8;
}

// Writes an id in the form it was stored: a string when there is text, else a number. An action id
// read as "0012" is therefore sent back as the number 12.
void writeId(SkJs::Builder& b, const QByteArray& text, quint16 numeric)
{
    if (!text.isEmpty())
        b.write_QByteArray(text);
    else
        b.write_int(numeric);
}

} // namespace

namespace Sk {

FileInfo FileInfo::makeFromJs(const Obj& o)
{
    SkId id;
    // The id is checked before the record is allocated, so this early return has nothing to free.
    if (!o.getSkId("id", &id))
        return FileInfo();
    auto* r = new FileInfoData;
    r->id = id;
    o.getSkId("user", &r->user);
    double n = 0;
    if (o.get("timestamp").toWholeNumber(&n))
        r->timestamp = qint64(n);
    r->fileName = o.qstr("name");
    r->title = o.qstr("title");
    r->thumbnail64Url = o.qstr("thumb_64");
    r->privateUrl = o.qstr("url_private");
    r->permalinkUrl = o.qstr("permalink");
    r->prettyFileType = o.qstr("pretty_type");
    Str thumb;
    // The size is read only along with its picture. It stays (-1, -1) unless both sides are
    // positive.
    if (o.getStr("thumb_360", &thumb)) {
        r->thumbnailUrl = thumb.toQString();
        const QSize s = intSize(o, "thumb_360_w", "thumb_360_h");
        if (s.width() > 0 && s.height() > 0)
            r->thumbnailSize = s;
    }
    static const Key modes[] = {"", "hosted", "snippet", "space", "tombstone"};
    // The index is the Mode value: "tombstone" is stored as 4, and a word outside the table as 0,
    // which is ModeOther.
    r->mode = lookup(o.get("mode").toStr(), modes);
    // A size outside the range leaves dataSize at 0. The upper bound stops one short of the
    // largest quint32.
    if (wholeIn(o.get("size"), 0, 4294967294.0, &n))
        r->dataSize = quint32(n);
    // The hash covers the whole JSON value, so a change in a key that is not read here still makes
    // two files unequal. The handle's operator bool tests this hash too.
    r->hash = SkJs::hashVal32(o.value());
    // Must come after mode and both URLs are set, since it picks between them: a space opens at
    // its permalink, everything else at its private URL.
    r->preferredBrowserUrl = r->mode == ModeSpace ? r->permalinkUrl : r->privateUrl;
    return FileInfo(r);
}

QVector<SelOptionGroup> SelOptionGroup::makeFromOptionGroupsArr(const Arr& a)
{
    // Elements that are not objects are skipped, so the result can be shorter than the array and
    // indexes need not line up with it.
    QVector<SelOptionGroup> groups;
    groups.reserve(int(a.length()));
    for (size_t i = 0; i < a.length(); ++i) {
        const Obj g(a.at(i));
        if (g.isValid())
            groups.append(makeFromOptionGroupObj(g));
    }
    return groups;
}

SelOptionGroup SelOptionGroup::makeFromOptionGroupObj(const Obj& o)
{
    SelOptionGroup g;
    Str text;
    Obj label;
    // A group's name comes either as a plain "text" string or as a "label" object with the text
    // inside; the plain string wins when both are there.
    if (o.getStr("text", &text))
        g.label = text.toQString();
    else if (o.getObj("label", &label))
        g.label = label.qstr("text");
    Arr options;
    if (o.getArr("options", &options))
        g.options = SkMiscImpl::makeOptionsArray(options);
    return g;
}

SelOptionGroup SelOptionGroup::makeFromOptionsArr(const Arr& a)
{
    // The label is left empty, which marks the group as unnamed.
    SelOptionGroup g;
    g.options = SkMiscImpl::makeOptionsArray(a);
    return g;
}

QByteArray AttachAxn::typeUtf8() const
{
    // Gives back the word that makeFromJs read the type from. It goes into the payloads.
    return type() == Select ? QByteArrayLiteral("select") : QByteArrayLiteral("button");
}

QByteArray AttachAxn::styleUtf8() const
{
    // The default style has no word of its own here and gives an empty array, although makeFromJs
    // knows it as "default".
    switch (style()) {
    case StylePrimary:
        return QByteArrayLiteral("primary");
    case StyleDanger:
        return QByteArrayLiteral("danger");
    default:
        return QByteArray();
    }
}

QByteArray AttachAxn::dataSourceUtf8() const
{
    switch (dataSource()) {
    case Static:
        return QByteArrayLiteral("static");
    case External:
        return QByteArrayLiteral("external");
    case Users:
        return QByteArrayLiteral("users");
    case Channels:
        return QByteArrayLiteral("channels");
    case Conversations:
        return QByteArrayLiteral("conversations");
    default:
        return QByteArray();
    }
}

namespace {

// An "options" array is kept as a group even when it holds no option.
QVector<SelOptionGroup> readOptionGroups(const Obj& o)
{
    // Starts empty because a plain "options" array is appended to what is already there. When
    // neither key is present the result is simply no groups.
    QVector<SelOptionGroup> groups;
    SkImpl::readCommonOptionsFetchJsonData(o, groups);
    return groups;
}

} // namespace

AttachAxn AttachAxn::makeFromJs(const Obj& o, unsigned int hash)
{
    auto* r = new AttachAxnData;
    // The caller supplies the hash, and equality rests on it. An invalid object still gets its own
    // record, so the handle tests true even though its other fields are defaults.
    r->hash = hash;
    if (o.isValid()) {
        static const Key types[] = {"button", "select"};
        static const Key styles[] = {"default", "primary", "danger"};
        const quint8 kind = lookup(o.get("type").toStr(), types);
        const quint8 style = lookup(o.get("style").toStr(), styles);
        // Packs three small numbers into one byte. A select (1) with style danger (2) and source
        // conversations (4) gives 1 | 4 | 32 = 37, which type(), style() and dataSource() take
        // apart again.
        r->flags = quint8(kind | (style << 1) | (SkMiscImpl::findSelDataSrc(o) << 3));
        const SkJs::Value id = o.get("id");
        if (id.isString()) {
            // One to four digits are a number ("0012" is 12); any other text is kept.
            const Str s = id.toStr();
            // Four digits reach at most 9999, so the number fits quint16. A longer string such as
            // "12345" is kept as text, while the JSON integer 12345 is stored as a number.
            bool digits = s.size() >= 1 && s.size() <= 4;
            unsigned n = 0;
            // The loop ends at the first character that is not a digit. The value of `n` is then
            // meaningless, but it is used only while `digits` still holds.
            for (size_t i = 0; digits && i < s.size(); ++i) {
                digits = s.data()[i] >= '0' && s.data()[i] <= '9';
                n = n * 10 + unsigned(s.data()[i] - '0');
            }
            if (digits)
                r->numericId = quint16(n);
            else
                r->idText = QByteArray(s.data(), int(s.size()));
        } else if (id.isInteger() && unsigned(id.toInt()) <= 65535) {
            // The unsigned comparison also turns away negative ids, which become very large. An
            // integer that does not fit leaves both id fields at their defaults.
            r->numericId = quint16(id.toInt());
        }
        r->name = o.qstr("name");
        r->text = o.qstr("text");
        r->value = o.qstr("value");
        Obj confirm;
        if (o.getObj("confirm", &confirm)) {
            r->confirm.title = confirm.qstr("title");
            r->confirm.text = confirm.qstr("text");
            r->confirm.okText = confirm.qstr("ok_text");
            r->confirm.dismissText = confirm.qstr("dismiss_text");
        }
        r->options = readOptionGroups(o);
        Arr selected;
        if (o.getArr("selected_options", &selected) && selected.length() > 0) {
            // Only the first usable choice is kept. makeOptionsArray drops incomplete entries, so
            // `chosen` can be empty even when the JSON array was not, and first() needs an
            // element.
            const QVector<SelOption> chosen = SkMiscImpl::makeOptionsArray(selected);
            if (!chosen.isEmpty())
                r->selectedOption = chosen.first();
        }
    }
    return AttachAxn(r);
}

ArgbColor ArgbColor::fromHexDigits(const char* hex, size_t length)
{
    // Each channel is worked out in 16 bits. Alpha starts opaque for the forms without it, and the
    // colours start at -1 so that an unlisted length fails the check at the end.
    int a = 0xFFFF, r = -1, g = -1, b = -1;
    switch (length) {
    case 3:
        // Repeating the digit fills 16 bits: "f" gives 15 * 0x1111 = 0xFFFF. A bad digit stays
        // negative after the multiplication, so one check below serves all the forms.
        r = hexNumber(hex, 1) * 0x1111;
        g = hexNumber(hex + 1, 1) * 0x1111;
        b = hexNumber(hex + 2, 1) * 0x1111;
        break;
    case 6:
        r = hexNumber(hex, 2) * 0x101;
        g = hexNumber(hex + 2, 2) * 0x101;
        b = hexNumber(hex + 4, 2) * 0x101;
        break;
    case 8:
        a = hexNumber(hex, 2) * 0x101;
        // Alpha comes first in this form: "80ff0000" is red with alpha 0x80.
        r = hexNumber(hex + 2, 2) * 0x101;
        g = hexNumber(hex + 4, 2) * 0x101;
        b = hexNumber(hex + 6, 2) * 0x101;
        break;
    case 9:
        r = hexNumber(hex, 3);
        g = hexNumber(hex + 3, 3);
        b = hexNumber(hex + 6, 3);
        // Shifting a negative number is not something to rely on, so a failed channel skips the
        // widening and stays -1. Otherwise the top digit is repeated at the bottom: 0xABC becomes
        // 0xABC0 | 0xA = 0xABCA.
        if (r >= 0 && g >= 0 && b >= 0) {
            r = (r << 4) | (r >> 8);
            g = (g << 4) | (g >> 8);
            b = (b << 4) | (b >> 8);
        }
        break;
    case 12:
        r = hexNumber(hex, 4);
        g = hexNumber(hex + 4, 4);
        b = hexNumber(hex + 8, 4);
        break;
    default:
        break;
    }
    ArgbColor c;
    if (a < 0 || r < 0 || g < 0 || b < 0)
        return c;
    c.valid = true;
    // Each channel is at most 0xFFFF here, so div257 gives at most 255 and the four bytes cannot
    // overlap.
    c.argb = (div257(quint32(a)) << 24) | (div257(quint32(r)) << 16) | (div257(quint32(g)) << 8) | div257(quint32(b));
    return c;
}

AttachInfo AttachInfo::makeFromJs(const Obj& o, unsigned int hash)
{
    auto* r = new AttachInfoData;
    r->hash = hash;
    // As with an action, an invalid object gives a record that holds just the hash, not the shared
    // empty one.
    if (!o.isValid())
        return AttachInfo(r);
    const SkJs::Value id = o.get("id");
    // Unlike an action's id, a string of digits stays text here, so "12" is sent back as a string.
    // Integers outside 0 to 65535 are dropped.
    if (id.isInteger()) {
        if (unsigned(id.toInt()) <= 65535)
            r->numericId = quint16(id.toInt());
    } else if (id.isString()) {
        r->idText = id.toStr().toUtf8QByteArray();
    }
    o.getSkId("channel_id", &r->chanId);
    o.getSkId("author_id", &r->authorId);
    r->fallback = o.qstr("fallback");
    r->pretext = o.qstr("pretext");
    r->title = o.qstr("title");
    r->text = o.qstr("text");
    r->authorName = o.qstr("author_name");
    r->authorSubName = o.qstr("author_subname");
    r->authorIcon = o.qstr("author_icon");
    r->authorUrl = o.qstr("author_link");
    r->serviceName = o.qstr("service_name");
    r->serviceIcon = o.qstr("service_icon");
    r->serviceUrl = o.qstr("service_url");
    r->footer = o.qstr("footer");
    r->footerIcon = o.qstr("footer_icon");
    r->thumbUrl = o.qstr("thumb_url");
    r->imageUrl = o.qstr("image_url");
    r->fromUrl = o.qstr("from_url");
    r->originalUrl = o.qstr("original_url");
    r->callbackId = o.bytes("callback_id");
    r->thumbSize = intSize(o, "thumb_width", "thumb_height");
    r->imageSize = intSize(o, "image_width", "image_height");
    Str color;
    // The text is passed on as it stands, so it must be bare hexadecimal digits. Text that does
    // not parse leaves the colour invalid.
    if (o.getStr("color", &color) && color.size() >= 1 && color.size() <= 29)
        r->color = ArgbColor::fromHexDigits(color.data(), color.size());

    Arr list;
    // A list of more than 999 entries is ignored whole, not cut short. The same limit holds for
    // the actions below.
    if (o.getArr("fields", &list) && list.length() <= 999) {
        r->fields.reserve(int(list.length()));
        for (size_t i = 0; i < list.length(); ++i) {
            const Obj f(list.at(i));
            if (f.isValid())
                r->fields.append(AttachField{f.qstr("title"), f.qstr("value"), f.isTrue("short")});
        }
    }
    if (o.getArr("actions", &list) && list.length() <= 999) {
        r->actions.reserve(int(list.length()));
        for (size_t i = 0; i < list.length(); ++i) {
            // Each action gets the hash of its own JSON, so actions can be compared apart from
            // their attachment.
            const Obj a(list.at(i));
            if (a.isValid())
                r->actions.append(AttachAxn::makeFromJs(a, SkJs::hashVal32(a.value())));
        }
    }
    double secs = 0;
    // "ts" has two readings: a whole number in 32-bit range is stored as seconds, and anything
    // else is tried as a message timestamp. At most one of the two fields is set.
    if (wholeIn(o.get("ts"), 0, 4294967295.0, &secs))
        r->secsSinceEpoch = quint32(secs);
    else
        o.getSkTs("ts", &r->msgTs);
    r->kindFlags = quint8(
        (o.isTrue("is_share") ? 1 : 0) | (o.isTrue("is_msg_unfurl") ? 2 : 0) | (o.isTrue("indent") ? 4 : 0));
    if (o.getArr("mrkdwn_in", &list)) {
        static const Key kinds[] = {"text", "pretext", "footer", "fields"};
        for (size_t i = 0; i < list.length(); ++i) {
            // The fallback is 0xFF because 0 is a real answer here, "text". With ["text",
            // "fields"] the flags become 1 | 8 = 9; unknown words are skipped and repeats change
            // nothing.
            const quint8 k = lookup(list.at(i).toStr(), kinds, 0xFF);
            if (k != 0xFF)
                r->markdownFlags |= quint8(1 << k);
        }
    }
    return AttachInfo(r);
}

AttachInfo AttachInfo::makeFakeSharedMsg(SkId chan, SkId author, SkTs ts, const QString& text)
{
    auto* r = new AttachInfoData;
    r->chanId = chan;
    r->authorId = author;
    r->msgTs = ts;
    r->text = text;
    // Marks the preview as both a share and a message unfurl, using the same bits as makeFromJs.
    r->kindFlags = 1 | 2;
    // Equality compares hashes and there is no JSON to hash. Left at 0, every preview would equal
    // every other one, and the default handle as well.
    r->hash = QRandomGenerator::global()->generate();
    return AttachInfo(r);
}

DiaglopElm DiaglopElm::makeFromJs(const Obj& o)
{
    // The record carries no hash, and elements compare by record, so parsing the same JSON twice
    // gives two unequal elements. The dialog's own hash is what tells whether the contents match.
    auto* r = new DiaglopElmData;
    if (o.isValid()) {
        r->name = o.bytes("name");
        r->label = o.qstr("label");
        r->placeholder = o.qstr("placeholder");
        r->defaultValue = o.qstr("value");
        r->optional = o.isTrue("optional");
        static const Key types[] = {"text", "textarea", "select"};
        static const Key subtypes[] = {"", "email", "number", "tel", "url"};
        // The order of both tables follows Type and Subtype in the header. An unknown type becomes
        // Text and an unknown subtype becomes NoSubtype.
        r->type = lookup(o.get("type").toStr(), types);
        r->inputSubtype = lookup(o.get("subtype").toStr(), subtypes);
        r->dataSrc = SkMiscImpl::findSelDataSrc(o);
        r->options = readOptionGroups(o);
    }
    return DiaglopElm(r);
}

Diaglop Diaglop::makeFromJs(const Obj& o)
{
    auto* r = new DiaglopData;
    // Taken over the whole dialog, elements included, so a change in one element makes the dialogs
    // unequal.
    r->hash = SkJs::hashVal32(o.value());
    if (o.isValid()) {
        r->title = o.qstr("title");
        r->submitLabel = o.qstr("submit_label");
        Arr elements;
        if (o.getArr("elements", &elements)) {
            r->elements.reserve(int(elements.length()));
            for (size_t i = 0; i < elements.length(); ++i) {
                const Obj e(elements.at(i));
                // An element that is not an object is left out instead of standing in the dialog
                // as a blank input.
                if (e.isValid())
                    r->elements.append(DiaglopElm::makeFromJs(e));
            }
        }
    }
    return Diaglop(r);
}

namespace {

// {"actions":[{id, name, type, ...}], attachment and message keys,
// "prompt_app_install": false}; `writeAction` adds the action's own keys.
template <class WriteAction>
QByteArray actionPayload(SkId chan, SkTs msgTs, bool isEphemeral, const AttachInfo& attach, const AttachAxn& axn,
    WriteAction writeAction)
{
    SkJs::Builder b;
    b.startObj();
    b.key("actions");
    b.startArr();
    b.startObj();
    SkMiscImpl::writeAxnIdNameTextType(b, axn);
    // Runs while the action's object is still open, so it must write complete key and value pairs
    // and close whatever it opens.
    writeAction(b);
    b.endObj();
    b.endArr();
    // Comes after the actions array is closed, which puts these keys on the outer object, beside
    // "actions".
    SkMiscImpl::writeAttachIdCallbackChanMsg(b, attach, chan, msgTs, isEphemeral);
    b.key("prompt_app_install");
    b.write_bool(false);
    b.endObj();
    return b.toQByteArray();
}

} // namespace

QByteArray makeSendAttachAxnButtonJsonPayload(SkId chan, SkTs msgTs, bool isEphemeral, const AttachInfo& attach,
    const AttachAxn& axn)
{
    // The callback runs before actionPayload returns, so capturing by reference is enough.
    return actionPayload(chan, msgTs, isEphemeral, attach, axn, [&](SkJs::Builder& b) {
        b.key("value");
        b.write_QString(axn.value());
    });
}

QByteArray makeSendAttachAxnSelValJsonPayload(SkId chan, SkTs msgTs, bool isEphemeral, const AttachInfo& attach,
    const AttachAxn& axn, const QString& value)
{
    return actionPayload(chan, msgTs, isEphemeral, attach, axn, [&](SkJs::Builder& b) {
        // The menu's source goes along with the choice. The choice is a one-element array holding
        // just the value, without the text that was shown.
        b.key("data_source");
        b.write_QByteArray(axn.dataSourceUtf8());
        b.key("selected_options");
        b.startArr();
        b.startObj();
        b.key("value");
        b.write_QString(value);
        b.endObj();
        b.endArr();
    });
}

QByteArray makeGetAttachOptionsJsonPayload(SkId chan, SkTs msgTs, const AttachInfo& attach, const AttachAxn& axn,
    const QString& typedText)
{
    SkJs::Builder b;
    b.startObj();
    // This payload is flat: the action's name and the typed text sit beside the attachment's keys,
    // with no "actions" array. The fixed true means "is_ephemeral" is written each time.
    SkMiscImpl::writeAttachIdCallbackChanMsg(b, attach, chan, msgTs, true);
    b.key("name");
    b.write_QString(axn.name());
    b.key("value");
    b.write_QString(typedText);
    b.endObj();
    return b.toQByteArray();
}

} // namespace Sk

namespace SkMiscImpl {

QVector<Sk::SelOption> makeOptionsArray(const Arr& a)
{
    QVector<Sk::SelOption> options;
    options.reserve(int(a.length()));
    for (size_t i = 0; i < a.length(); ++i) {
        const Obj e(a.at(i));
        if (!e.isValid())
            continue;
        QString text;
        const SkJs::Value t = e.get("text");
        Str s;
        // The shown text may be an object with the text inside, a plain string, or a "label"
        // string. An entry with none of these is dropped.
        if (t.isObject())
            text = t.toObj().qstr("text");
        else if (t.isString())
            text = t.toStr().toQString();
        else if (e.getStr("label", &s))
            text = s.toQString();
        else
            continue;
        // An option must have a string value, since that is what gets sent back when it is chosen.
        // `s` is reused here; the label, if any, has already been copied into `text`.
        if (!e.getStr("value", &s))
            continue;
        options.append(Sk::SelOption{text, s.toQString()});
    }
    return options;
}

quint8 findSelDataSrc(const Obj& o)
{
    static const Key sources[] = {"static", "external", "users", "channels", "conversations"};
    // Used for both actions and dialog elements. The index is a DataSource value and must fit the
    // three bits an action keeps for it; an unknown word counts as Static.
    return lookup(o.get("data_source").toStr(), sources);
}

void writeAxnIdNameTextType(SkJs::Builder& b, const Sk::AttachAxn& axn)
{
    // Needs an object already opened by the caller. It writes the id, name and type; the button's
    // shown text is not sent.
    b.key("id");
    writeId(b, axn.idText(), axn.numericId());
    b.key("name");
    b.write_QString(axn.name());
    b.key("type");
    b.write_QByteArray(axn.typeUtf8());
}

void writeAttachIdCallbackChanMsg(SkJs::Builder& b, const Sk::AttachInfo& attach, SkId chan, SkTs msgTs,
    bool isEphemeral)
{
    b.key("attachment_id");
    writeId(b, attach.idText(), attach.numericId());
    b.key("callback_id");
    b.write_QByteArray(attach.callbackId());
    b.key("channel_id");
    b.write_SkId(chan);
    // The key is left out for an ordinary message, not written as false.
    if (isEphemeral) {
        b.key("is_ephemeral");
        b.write_bool(true);
    }
    b.key("message_ts");
    b.write_SkTs(msgTs);
}

} // namespace SkMiscImpl

bool SkImpl::readCommonOptionsFetchJsonData(const Obj& root, QVector<Sk::SelOptionGroup>& groups)
{
    Arr a;
    if (root.getArr("option_groups", &a)) {
        // Groups replace what the caller passed in, while the plain options below are added after
        // it. An "option_groups" array wins even when it is empty, and "options" is then not
        // looked at.
        groups = Sk::SelOptionGroup::makeFromOptionGroupsArr(a);
        return true;
    }
    if (root.getArr("options", &a)) {
        groups.append(Sk::SelOptionGroup::makeFromOptionsArr(a));
        return true;
    }
    return false;
}
