#include "slack/session/SkBup.h"

#include <algorithm>

namespace {

using SkJs::Arr;
using SkJs::Key;
using SkJs::Obj;

// Lists longer than this are dropped whole.
constexpr size_t MaxListLength = 500;

const Key kBlockTypes[] = {"section", "divider", "image", "actions", "context", "file"};
const Key kSelectTypes[] = {"static_select", "external_select", "users_select", "channels_select",
    "conversations_select"};

// 1-based position of `s` in `names`, 0 when absent.
template <size_t N>
quint8 codeOf(const SkJs::Str& s, const Key (&names)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (s == names[i])
            return quint8(i + 1);
    }
    return 0;
}

// The text of a text object under `key`; empty when it is not one.
QString textOf(const Obj& o, Key key)
{
    Sk::BupMdText t;
    SkJs::convert(o.get(key), &t);
    return t.text;
}

int intOr(const Obj& o, Key key, int fallback)
{
    int n = fallback;
    o.getInt(key, &n);
    return n;
}

// The array under `key` when it holds at most MaxListLength elements.
bool cappedArr(const Obj& o, Key key, Arr* out)
{
    return o.getArr(key, out) && out->length() <= MaxListLength;
}

// Reserves `out` and calls `read` for each object element of the array under
// `key`, when that holds at most MaxListLength elements.
template <class Vec, class Read>
void readObjects(const Obj& o, Key key, Vec& out, Read read)
{
    Arr a;
    if (!cappedArr(o, key, &a))
        return;
    out.reserve(int(a.length()));
    for (size_t i = 0; i < a.length(); ++i) {
        const Obj e(a.at(i));
        if (e.isValid())
            read(e);
    }
}

void readButton(const Obj& o, Sk::BupWagData* r)
{
    r->text = textOf(o, "text");
    r->url = o.qstr("url");
    r->value = o.qstr("value");
    const SkJs::Str style = o.get("style").toStr();
    r->style = style == "danger" ? 2 : style == "primary" ? 1 : 0;
}

void readOverflow(const Obj& o, Sk::BupWagData* r)
{
    readObjects(o, "options", r->overflowOptions, [r](const Obj& e) {
        r->overflowOptions.append(Sk::BupOverflowOpt{textOf(e, "text"), e.bytes("value"), e.qstr("url")});
    });
}

void readSelector(const Obj& o, quint8 selType, Sk::BupWagData* r)
{
    r->selType = selType;
    Obj initial;
    switch (selType) {
    case Sk::BupWagSelector::Static: {
        if (o.getObj("initial_option", &initial))
            r->initialOption = Sk::BupImpl::selOptionOfJs(initial);
        Arr a;
        if (o.getArr("option_groups", &a))
            r->options = Sk::SelOptionGroup::makeFromOptionGroupsArr(a);
        else if (o.getArr("options", &a))
            r->options.append(Sk::SelOptionGroup::makeFromOptionsArr(a));
        break;
    }
    case Sk::BupWagSelector::External:
        if (o.getObj("initial_option", &initial))
            r->initialOption = Sk::BupImpl::selOptionOfJs(initial);
        r->minQueryLength = intOr(o, "min_query_length", 0);
        break;
    case Sk::BupWagSelector::Users:
        o.getSkId("initial_user", &r->initialId);
        break;
    case Sk::BupWagSelector::Channels:
        o.getSkId("initial_channel", &r->initialId);
        break;
    case Sk::BupWagSelector::Conversations:
        o.getSkId("initial_conversation", &r->initialId);
        break;
    default:
        break;
    }
}

void readSection(const Obj& o, unsigned int hash, Sk::TopBupData* r)
{
    SkJs::convert(o.get("text"), &r->text);
    Arr fields;
    if (cappedArr(o, "fields", &fields)) {
        r->fields.reserve(int(fields.length()));
        for (size_t i = 0; i < fields.length(); ++i) {
            Sk::BupMdText t;
            if (SkJs::convert(fields.at(i), &t))
                r->fields.append(t);
        }
    }
    Obj accessory;
    if (!o.getObj("accessory", &accessory))
        return;
    const Sk::SubBupImage image = Sk::BupImpl::subImageOfJsObj(accessory);
    if (!image.imageUrl.isEmpty()) {
        r->accessory = Sk::SubBupSection(image);
        return;
    }
    const Sk::BupWag wag = Sk::BupWag::ofJs(accessory, hash);
    if (wag)
        r->accessory = Sk::SubBupSection(wag);
}

void readImage(const Obj& o, Sk::TopBupData* r)
{
    r->imageUrl = o.qstr("image_url");
    r->altText = o.qstr("alt_text");
    r->title = textOf(o, "title");
    r->size = QSize(intOr(o, "image_width", -1), intOr(o, "image_height", -1));
}

void readActions(const Obj& o, Sk::TopBupData* r)
{
    readObjects(o, "elements", r->wags, [r](const Obj& e) {
        const Sk::BupWag wag = Sk::BupWag::ofJs(e, SkJs::hashVal32(e.value()));
        if (wag)
            r->wags.append(wag);
    });
}

void readContext(const Obj& o, Sk::TopBupData* r)
{
    readObjects(o, "elements", r->subs, [r](const Obj& e) {
        const Sk::SubBupImage image = Sk::BupImpl::subImageOfJsObj(e);
        Sk::BupMdText text;
        if (!image.imageUrl.isEmpty())
            r->subs.append(Sk::SubBupContext(image));
        else if (SkJs::convert(e.value(), &text))
            r->subs.append(Sk::SubBupContext(text));
    });
}

const char* typeName(const Sk::BupWag& w)
{
    switch (w.wagType()) {
    case Sk::BupWag::Button:
        return "button";
    case Sk::BupWag::Overflow:
        return "overflow";
    case Sk::BupWag::DatePicker:
        return "datepicker";
    case Sk::BupWag::Selector: {
        static const char* const names[] = {"static_select", "external_select", "users_select", "channels_select",
            "conversations_select"};
        const quint8 t = Sk::BupWagSelector(w).selType();
        return t < 5 ? names[t] : "";
    }
    default:
        return "";
    }
}

// {"type": "plain_text", "text": text}, whatever type the text had.
void writePlainText(SkJs::Builder& b, const QString& text)
{
    b.startObj();
    b.key("type");
    b.write_cstring("plain_text");
    b.key("text");
    b.write_QString(text);
    b.endObj();
}

// The common opening, the element's own keys, then the closing.
template <class WriteRest>
QByteArray actionsJson(const Sk::TopBup& block, const Sk::BupWag& element, WriteRest writeRest)
{
    SkJs::Builder b;
    Sk::writeBupWagSend_Begin(b, block, element);
    writeRest(b);
    b.endObj();
    b.endArr();
    return b.toQByteArray();
}

QByteArray selectedIdJson(const Sk::TopBup& block, const Sk::BupWagSelector& menu, const char* key, size_t keyLength,
    SkId id)
{
    return actionsJson(block, menu, [&](SkJs::Builder& b) {
        b.writeKey_noCopy(key, keyLength);
        b.write_SkId(id);
    });
}

} // namespace

namespace SkJs {

bool convert(const Value& v, Sk::BupMdText* out)
{
    const Obj o(v);
    Str type, text;
    if (!o.getStr("type", &type) || !o.getStr("text", &text))
        return false;
    out->text = text.toQString();
    out->markdown = type == "mrkdwn";
    return true;
}

} // namespace SkJs

namespace Sk {

SelOption BupImpl::selOptionOfJs(const Obj& o)
{
    BupMdText text;
    SkJs::Str value;
    if (!SkJs::convert(o.get("text"), &text) || !o.getStr("value", &value))
        return SelOption();
    return SelOption{text.text, value.toQString()};
}

SubBupImage BupImpl::subImageOfJsObj(const Obj& o)
{
    SubBupImage image;
    SkJs::Str url;
    if (o.get("type").toStr() != "image" || !o.getStr("image_url", &url))
        return image;
    image.imageUrl = url.toQString();
    image.altText = o.qstr("alt_text");
    image.size = QSize(intOr(o, "image_width", -1), intOr(o, "image_height", -1));
    return image;
}

BupWag BupWag::ofJs(const Obj& o, unsigned int hash)
{
    static const Key kinds[] = {"button", "overflow", "datepicker"};
    SkJs::Str type, actionId;
    if (!o.getStr("type", &type) || !o.getStr("action_id", &actionId))
        return BupWag();
    quint8 kind = codeOf(type, kinds);
    const quint8 select = codeOf(type, kSelectTypes);
    if (select)
        kind = Selector;
    if (!kind)
        return BupWag();
    auto* r = new BupWagData;
    r->kind = kind;
    switch (kind) {
    case Button:
        readButton(o, r);
        break;
    case Overflow:
        readOverflow(o, r);
        break;
    case DatePicker:
        r->placeholder = textOf(o, "placeholder");
        r->initialDate = o.qstr("initial_date");
        break;
    default:
        r->placeholder = textOf(o, "placeholder");
        readSelector(o, quint8(select - 1), r);
        break;
    }
    r->hash = hash;
    r->wagId = actionId.toUtf8QByteArray();
    return BupWag(r);
}

BupWagButton BupWag::toButton() const
{
    return BupWagButton(onlyIf(Button));
}
BupWagOverflow BupWag::toOverflow() const
{
    return BupWagOverflow(onlyIf(Overflow));
}
BupWagDatePicker BupWag::toDatePicker() const
{
    return BupWagDatePicker(onlyIf(DatePicker));
}
BupWagSelector BupWag::toSelector() const
{
    return BupWagSelector(onlyIf(Selector));
}

TopBup TopBup::ofJs(const Obj& o, unsigned int hash)
{
    SkJs::Str type, bupId;
    if (!o.getStr("type", &type) || !o.getStr("block_id", &bupId))
        return TopBup();
    const quint8 kind = codeOf(type, kBlockTypes);
    if (!kind)
        return TopBup();
    auto* r = new TopBupData;
    r->kind = kind;
    switch (kind) {
    case Section:
        readSection(o, hash, r);
        break;
    case Image:
        readImage(o, r);
        break;
    case Actions:
        readActions(o, r);
        break;
    case Context:
        readContext(o, r);
        break;
    case File:
        r->externalId = o.bytes("external_id");
        break;
    default:
        break;
    }
    r->hash = hash;
    r->bupId = bupId.toUtf8QByteArray();
    return TopBup(r);
}

TopBupSection TopBup::toSection() const
{
    return TopBupSection(onlyIf(Section));
}
TopBupDivider TopBup::toDivider() const
{
    return TopBupDivider(onlyIf(Divider));
}
TopBupImage TopBup::toImage() const
{
    return TopBupImage(onlyIf(Image));
}
TopBupWags TopBup::toWags() const
{
    return TopBupWags(onlyIf(Actions));
}
TopBupContext TopBup::toContext() const
{
    return TopBupContext(onlyIf(Context));
}
TopBupFile TopBup::toFile() const
{
    return TopBupFile(onlyIf(File));
}

bool findBupWagPathInList(const QVector<TopBup>& blocks, const BupWagPath& path, TopBup* block, BupWag* element)
{
    const auto it = std::find_if(blocks.begin(), blocks.end(),
        [&](const TopBup& b) { return b.bupId() == path.bupId; });
    if (it == blocks.end())
        return false;
    BupWag found;
    if (it->type() == TopBup::Actions) {
        for (const BupWag& w : it->toWags().wags()) {
            if (w.wagId() == path.wagId) {
                found = w;
                break;
            }
        }
    } else if (it->type() == TopBup::Section) {
        const BupWag w = it->toSection().accessory().toWag();
        if (w && w.wagId() == path.wagId)
            found = w;
    }
    if (!found)
        return false;
    if (block && !block->sameRecord(*it))
        *block = *it;
    if (element && !element->sameRecord(found))
        *element = found;
    return true;
}

void writeBupWagSend_Begin(SkJs::Builder& b, const TopBup& block, const BupWag& element)
{
    b.startArr();
    b.startObj();
    b.key("action_id");
    b.write_QByteArray(element.wagId());
    b.key("block_id");
    b.write_QByteArray(block.bupId());
    b.key("type");
    b.write_cstring(typeName(element));
}

QByteArray makeSendBupWagButtonJson(const TopBup& block, const BupWagButton& button)
{
    return actionsJson(block, button, [&](SkJs::Builder& b) {
        b.key("text");
        writePlainText(b, button.text());
        b.key("value");
        b.write_QString(button.value());
    });
}

QByteArray makeSendBupWagOverflowJson(const TopBup& block, const BupWagOverflow& menu, const BupOverflowOpt& option)
{
    return actionsJson(block, menu, [&](SkJs::Builder& b) {
        b.key("selected_option");
        b.startObj();
        b.key("text");
        writePlainText(b, option.text);
        b.key("value");
        b.write_QByteArray(option.value);
        b.endObj();
    });
}

QByteArray makeSendBupWagDatePickerJson(const TopBup& block, const BupWagDatePicker& picker, const QString& date)
{
    return actionsJson(block, picker, [&](SkJs::Builder& b) {
        b.key("selected_date");
        b.write_QString(date);
    });
}

QByteArray makeSendBupWagSelectorOptionJson(const TopBup& block, const BupWagSelector& menu, const SelOption& option)
{
    return actionsJson(block, menu, [&](SkJs::Builder& b) {
        b.key("selected_option");
        b.startObj();
        b.key("text");
        writePlainText(b, option.text);
        b.key("value");
        b.write_QString(option.value);
        b.endObj();
    });
}

QByteArray makeSendBupWagSelectorUserJson(const TopBup& block, const BupWagSelector& menu, SkId user)
{
    static const char key[] = "selected_user";
    return selectedIdJson(block, menu, key, sizeof key - 1, user);
}

QByteArray makeSendBupWagSelectorChanJson(const TopBup& block, const BupWagSelector& menu, SkId channel)
{
    static const char key[] = "selected_channel";
    return selectedIdJson(block, menu, key, sizeof key - 1, channel);
}

QByteArray makeSendBupWagSelectorConversationJson(const TopBup& block, const BupWagSelector& menu, SkId conversation)
{
    static const char key[] = "selected_conversation";
    return selectedIdJson(block, menu, key, sizeof key - 1, conversation);
}

QByteArray makeSendBupWagMsgContainerJson(SkId channel, SkTs messageTs, bool isEphemeral)
{
    SkJs::Builder b;
    b.startObj();
    b.key("type");
    b.write_cstring("message");
    b.key("message_ts");
    b.write_SkTs(messageTs);
    b.key("channel_id");
    b.write_SkId(channel);
    b.key("is_ephemeral");
    b.write_bool(isEphemeral);
    b.endObj();
    return b.toQByteArray();
}

} // namespace Sk
