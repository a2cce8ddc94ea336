#pragma once

// Block Kit: a message's layout blocks (bups) and their interactive elements
// (wags), read from its "blocks" array, found again by path when clicked,
// and the payloads that answer a used element. Handles are null by default;
// every accessor of a null handle or view returns the empty value. It lives
// in the session, beside the other value types, since the session's reply
// readers build blocks on the worker thread.

#include "core/SkCore.h"
#include "slack/session/SkJson.h"
#include "slack/session/SkMisc.h"

#include <QtCore/QByteArray>
#include <QtCore/QSharedData>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace Sk {

struct BupMdText {
    QString text;
    bool markdown = false; // the text object's "type" was "mrkdwn"
};

struct SubBupImage {
    QString imageUrl;
    QString altText;
    QSize size{-1, -1};
};

struct BupOverflowOpt {
    QString text;
    QByteArray value;
    QString url;
};

// Where an element is: its block's id and its own action id.
struct BupWagPath {
    QByteArray bupId;
    QByteArray wagId;
};

struct BupWagData : QSharedData {
    quint32 hash = 0;
    QByteArray wagId;
    quint8 kind = 0;
    // button
    QString text, url, value;
    quint8 style = 0;
    // overflow
    QVector<BupOverflowOpt> overflowOptions;
    // date picker and selects
    QString placeholder;
    QString initialDate;
    // selects
    quint8 selType = 0;
    qint32 minQueryLength = 0;
    SelOption initialOption;
    QVector<SelOptionGroup> options;
    SkId initialId;
};

class BupWagButton;
class BupWagOverflow;
class BupWagDatePicker;
class BupWagSelector;

// One interactive element; its kind views share its record.
class BupWag {
public:
    enum Kind : quint8 { None = 0, Button = 1, Overflow = 2, DatePicker = 3, Selector = 4 };

    BupWag() = default;
    static BupWag ofJs(const SkJs::Obj& o, unsigned int hash);

    explicit operator bool() const { return bool(d); }
    quint8 wagType() const { return d ? d->kind : 0; }
    QByteArray wagId() const { return d ? d->wagId : QByteArray(); }
    quint32 hashCode() const { return d ? d->hash : 0; }
    bool sameRecord(const BupWag& o) const { return d == o.d; }

    BupWagButton toButton() const;
    BupWagOverflow toOverflow() const;
    BupWagDatePicker toDatePicker() const;
    BupWagSelector toSelector() const;

protected:
    explicit BupWag(const BupWagData* rec) : d(rec) {}
    BupWag onlyIf(quint8 kind) const { return wagType() == kind ? *this : BupWag(); }

    QExplicitlySharedDataPointer<const BupWagData> d;
};

class BupWagButton : public BupWag {
public:
    enum Style : quint8 { StyleDefault = 0, StylePrimary = 1, StyleDanger = 2 };
    BupWagButton() = default;
    explicit BupWagButton(const BupWag& w) : BupWag(w) {}
    QString text() const { return d ? d->text : QString(); }
    QString url() const { return d ? d->url : QString(); }
    QString value() const { return d ? d->value : QString(); }
    quint8 style() const { return d ? d->style : 0; }
};

class BupWagOverflow : public BupWag {
public:
    BupWagOverflow() = default;
    explicit BupWagOverflow(const BupWag& w) : BupWag(w) {}
    QVector<BupOverflowOpt> options() const { return d ? d->overflowOptions : QVector<BupOverflowOpt>(); }
};

class BupWagDatePicker : public BupWag {
public:
    BupWagDatePicker() = default;
    explicit BupWagDatePicker(const BupWag& w) : BupWag(w) {}
    QString placeholder() const { return d ? d->placeholder : QString(); }
    QString initialDate() const { return d ? d->initialDate : QString(); }
};

class BupWagSelector : public BupWag {
public:
    enum SelType : quint8 { Static = 0, External = 1, Users = 2, Channels = 3, Conversations = 4 };
    BupWagSelector() = default;
    explicit BupWagSelector(const BupWag& w) : BupWag(w) {}
    quint8 selType() const { return d ? d->selType : 0; }
    QString placeholder() const { return d ? d->placeholder : QString(); }
    SelOption initialOption() const { return d ? d->initialOption : SelOption(); }
    SkId initialId() const { return d ? d->initialId : SkId(); }
    QVector<SelOptionGroup> options() const { return d ? d->options : QVector<SelOptionGroup>(); }
    qint32 minQueryLength() const { return d ? d->minQueryLength : 0; }
};

// A section's accessory: none, an image or an element.
class SubBupSection {
public:
    enum Type : quint8 { None = 0, Image = 1, Wag = 2 };
    SubBupSection() = default;
    SubBupSection(const SubBupImage& image) : tag(Image), image(image) {}
    SubBupSection(const BupWag& wag) : tag(Wag), wag(wag) {}
    quint8 type() const { return tag; }
    SubBupImage toImage() const { return tag == Image ? image : SubBupImage(); }
    BupWag toWag() const { return tag == Wag ? wag : BupWag(); }

private:
    quint8 tag = None;
    SubBupImage image;
    BupWag wag;
};

// One item of a context block: a text or an image.
class SubBupContext {
public:
    enum Type : quint8 { None = 0, Text = 1, Image = 2 };
    SubBupContext() = default;
    SubBupContext(const BupMdText& text) : tag(Text), text(text) {}
    SubBupContext(const SubBupImage& image) : tag(Image), image(image) {}
    quint8 type() const { return tag; }
    BupMdText toText() const { return tag == Text ? text : BupMdText(); }
    SubBupImage toImage() const { return tag == Image ? image : SubBupImage(); }

private:
    quint8 tag = None;
    BupMdText text;
    SubBupImage image;
};

struct TopBupData : QSharedData {
    quint32 hash = 0;
    QByteArray bupId;
    quint8 kind = 0;
    // section
    BupMdText text;
    QVector<BupMdText> fields;
    SubBupSection accessory;
    // image
    QString imageUrl, altText, title;
    QSize size{-1, -1};
    // actions
    QVector<BupWag> wags;
    // context
    QVector<SubBupContext> subs;
    // file
    quint8 source = 0;
    QByteArray externalId;
};

class TopBupSection;
class TopBupDivider;
class TopBupImage;
class TopBupWags;
class TopBupContext;
class TopBupFile;

// One top-level block; its kind views share its record.
class TopBup {
public:
    enum Kind : quint8 { None = 0, Section = 1, Divider = 2, Image = 3, Actions = 4, Context = 5, File = 6 };

    TopBup() = default;
    // Null unless the object has a "block_id" string and a known "type".
    static TopBup ofJs(const SkJs::Obj& o, unsigned int hash);

    explicit operator bool() const { return bool(d); }
    quint8 type() const { return d ? d->kind : 0; }
    QByteArray bupId() const { return d ? d->bupId : QByteArray(); }
    quint32 hashCode() const { return d ? d->hash : 0; }
    bool sameRecord(const TopBup& o) const { return d == o.d; }

    TopBupSection toSection() const;
    TopBupDivider toDivider() const;
    TopBupImage toImage() const;
    TopBupWags toWags() const;
    TopBupContext toContext() const;
    TopBupFile toFile() const;

protected:
    explicit TopBup(const TopBupData* rec) : d(rec) {}
    TopBup onlyIf(quint8 kind) const { return type() == kind ? *this : TopBup(); }

    QExplicitlySharedDataPointer<const TopBupData> d;
};

class TopBupSection : public TopBup {
public:
    TopBupSection() = default;
    explicit TopBupSection(const TopBup& b) : TopBup(b) {}
    BupMdText text() const { return d ? d->text : BupMdText(); }
    QVector<BupMdText> fields() const { return d ? d->fields : QVector<BupMdText>(); }
    SubBupSection accessory() const { return d ? d->accessory : SubBupSection(); }
};

class TopBupDivider : public TopBup {
public:
    TopBupDivider() = default;
    explicit TopBupDivider(const TopBup& b) : TopBup(b) {}
};

class TopBupImage : public TopBup {
public:
    TopBupImage() = default;
    explicit TopBupImage(const TopBup& b) : TopBup(b) {}
    QString imageUrl() const { return d ? d->imageUrl : QString(); }
    QString altText() const { return d ? d->altText : QString(); }
    QString title() const { return d ? d->title : QString(); }
    QSize size() const { return d ? d->size : QSize(-1, -1); }
};

class TopBupWags : public TopBup {
public:
    TopBupWags() = default;
    explicit TopBupWags(const TopBup& b) : TopBup(b) {}
    QVector<BupWag> wags() const { return d ? d->wags : QVector<BupWag>(); }
};

class TopBupContext : public TopBup {
public:
    TopBupContext() = default;
    explicit TopBupContext(const TopBup& b) : TopBup(b) {}
    QVector<SubBupContext> subs() const { return d ? d->subs : QVector<SubBupContext>(); }
};

class TopBupFile : public TopBup {
public:
    TopBupFile() = default;
    explicit TopBupFile(const TopBup& b) : TopBup(b) {}
    quint8 source() const { return d ? d->source : 0; }
    QByteArray externalId() const { return d ? d->externalId : QByteArray(); }
};

// Finds the element a path names: only the first block with the path's block
// id is searched (its actions, or a section's element accessory). On success
// stores the block and the element through the pointers that are not null.
bool findBupWagPathInList(const QVector<TopBup>& blocks, const BupWagPath& path, TopBup* block, BupWag* element);

// The actions texts of a used element (an array of one object) and the
// container of its message; empty when the text would reach 2^31 bytes.
void writeBupWagSend_Begin(SkJs::Builder& b, const TopBup& block, const BupWag& element);
QByteArray makeSendBupWagButtonJson(const TopBup& block, const BupWagButton& button);
QByteArray makeSendBupWagOverflowJson(const TopBup& block, const BupWagOverflow& menu, const BupOverflowOpt& option);
QByteArray makeSendBupWagDatePickerJson(const TopBup& block, const BupWagDatePicker& picker, const QString& date);
QByteArray makeSendBupWagSelectorOptionJson(const TopBup& block, const BupWagSelector& menu, const SelOption& option);
QByteArray makeSendBupWagSelectorUserJson(const TopBup& block, const BupWagSelector& menu, SkId user);
QByteArray makeSendBupWagSelectorChanJson(const TopBup& block, const BupWagSelector& menu, SkId channel);
QByteArray makeSendBupWagSelectorConversationJson(const TopBup& block, const BupWagSelector& menu, SkId conversation);
QByteArray makeSendBupWagMsgContainerJson(SkId channel, SkTs messageTs, bool isEphemeral);

namespace BupImpl {
SelOption selOptionOfJs(const SkJs::Obj& o);
SubBupImage subImageOfJsObj(const SkJs::Obj& o);
} // namespace BupImpl

} // namespace Sk

namespace SkJs {
// Reads a text object ("type" and "text" strings); false, leaving `out`
// alone, for anything else.
bool convert(const Value& v, Sk::BupMdText* out);
} // namespace SkJs
