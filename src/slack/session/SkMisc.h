#pragma once

// Shared files, legacy message attachments with their actions and select
// options, and app dialogs, read from the service's JSON. Every handle is one
// pointer to an immutable record with an atomic count, so values cross from
// the worker thread to the GUI thread without locks; a default handle shares
// one empty record of its type.

#include "core/SkCore.h"
#include "slack/session/SkJson.h"

#include <QtCore/QByteArray>
#include <QtCore/QSharedData>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVector>

class QColor;

namespace Sk {

// The handle shape shared by the value types: copy shares, move takes the
// record, and the default shares the type's empty record, made once and kept
// for the life of the process.
template <class D>
class SharedRec {
public:
    bool isEmptyRecord() const { return d.data() == emptyRecord(); }
    bool sameRecord(const SharedRec& o) const { return d.data() == o.d.data(); }

protected:
    SharedRec() : d(emptyRecord()) {}
    explicit SharedRec(const D* rec) : d(rec) {}
    static const D* emptyRecord()
    {
        static const D* const empty = [] {
            const D* r = new D;
            r->ref.ref(); // never freed
            return r;
        }();
        return empty;
    }

    QExplicitlySharedDataPointer<const D> d;
};

struct FileInfoData : QSharedData {
    quint32 hash = 0;
    quint32 dataSize = 0;
    SkId id;
    SkId user;
    quint8 mode = 0;
    qint64 timestamp = 0;
    QString fileName, title, thumbnailUrl, thumbnail64Url;
    QSize thumbnailSize{-1, -1};
    QString privateUrl, permalinkUrl, prettyFileType, preferredBrowserUrl;
};

// One shared file.
class FileInfo : public SharedRec<FileInfoData> {
public:
    enum Mode : quint8 { ModeOther = 0, ModeHosted = 1, ModeSnippet = 2, ModeSpace = 3, ModeTombstone = 4 };

    FileInfo() = default;
    // The empty value when the object has no "id" that packs.
    static FileInfo makeFromJs(const SkJs::Obj& o);

    explicit operator bool() const { return d->hash != 0; }
    bool operator==(const FileInfo& o) const { return sameRecord(o) || d->hash == o.d->hash; }
    bool operator!=(const FileInfo& o) const { return !(*this == o); }

    SkId id() const { return d->id; }
    SkId user() const { return d->user; }
    qint64 timestamp() const { return d->timestamp; }
    QString fileName() const { return d->fileName; }
    QString title() const { return d->title; }
    QString thumbnailUrl() const { return d->thumbnailUrl; }
    QString thumbnail64Url() const { return d->thumbnail64Url; }
    QString privateUrl() const { return d->privateUrl; }
    QString permalinkUrl() const { return d->permalinkUrl; }
    QString prettyFileType() const { return d->prettyFileType; }
    QString preferredBrowserUrl() const { return d->preferredBrowserUrl; }
    QSize thumbnailSize() const { return d->thumbnailSize; }
    quint8 fileMode() const { return d->mode; }
    quint32 dataSize() const { return d->dataSize; }
    quint32 hashCode() const { return d->hash; }

private:
    using SharedRec::SharedRec;
};

struct SelOption {
    QString text;  // shown
    QString value; // sent back
    bool operator==(const SelOption& o) const { return text == o.text && value == o.value; }
};

struct SelOptionGroup {
    QString label; // empty for an unnamed group
    QVector<SelOption> options;

    static QVector<SelOptionGroup> makeFromOptionGroupsArr(const SkJs::Arr& a);
    static SelOptionGroup makeFromOptionGroupObj(const SkJs::Obj& o);
    static SelOptionGroup makeFromOptionsArr(const SkJs::Arr& a);
};

struct AttachAxnConfirm {
    QString title, text, okText, dismissText;
};

struct AttachAxnData : QSharedData {
    quint32 hash = 0;
    quint8 flags = 0; // bit 0 kind, bits 1-2 style, bits 3-5 data source
    quint16 numericId = 0;
    QByteArray idText;
    QString name, text, value;
    AttachAxnConfirm confirm;
    QVector<SelOptionGroup> options;
    SelOption selectedOption;
};

// One button or select menu of an attachment.
class AttachAxn : public SharedRec<AttachAxnData> {
public:
    enum Type : quint8 { Button = 0, Select = 1 };
    enum Style : quint8 { StyleDefault = 0, StylePrimary = 1, StyleDanger = 2 };
    enum DataSource : quint8 { Static = 0, External = 1, Users = 2, Channels = 3, Conversations = 4 };

    AttachAxn() = default;
    static AttachAxn makeFromJs(const SkJs::Obj& o, unsigned int hash);

    explicit operator bool() const { return !isEmptyRecord(); }
    bool operator==(const AttachAxn& o) const { return sameRecord(o) || d->hash == o.d->hash; }
    bool operator!=(const AttachAxn& o) const { return !(*this == o); }

    quint8 type() const { return d->flags & 1; }
    quint8 style() const { return (d->flags >> 1) & 3; }
    quint8 dataSource() const { return (d->flags >> 3) & 7; }
    quint16 numericId() const { return d->numericId; }
    QByteArray idText() const { return d->idText; }
    QString name() const { return d->name; }
    QString text() const { return d->text; }
    QString value() const { return d->value; }
    AttachAxnConfirm confirm() const { return d->confirm; }
    QVector<SelOptionGroup> options() const { return d->options; }
    SelOption selectedOption() const { return d->selectedOption; }
    quint32 hashCode() const { return d->hash; }
    QByteArray typeUtf8() const;
    QByteArray styleUtf8() const;
    QByteArray dataSourceUtf8() const;

private:
    using SharedRec::SharedRec;
};

struct AttachField {
    QString title;
    QString value;
    bool isShort = false;
};

// An attachment's colour without QtGui: 32-bit ARGB with a valid flag. It
// keeps alpha, since the service's colours may carry it.
struct ArgbColor {
    bool valid = false;
    quint32 argb = 0;

    // "#" followed by `hex` as a colour name would parse: 3, 6, 8 (alpha
    // first), 9 or 12 hexadecimal digits; anything else is no colour.
    static ArgbColor fromHexDigits(const char* hex, size_t length);
    // For the GUI side, which knows QColor.
    template <class Color = QColor>
    Color toColor() const
    {
        return valid ? Color::fromRgba(argb) : Color();
    }
};

struct AttachInfoData : QSharedData {
    quint16 numericId = 0;
    quint8 kindFlags = 0;     // bit 0 share, 1 message unfurl, 2 indented
    quint8 markdownFlags = 0; // bit 0 text, 1 pretext, 2 footer, 3 fields
    SkId chanId;
    SkId authorId;
    SkTs msgTs;
    QVector<AttachField> fields;
    QVector<AttachAxn> actions;
    QString fallback, pretext, title, text, authorName, authorSubName, authorIcon, authorUrl, serviceName, serviceIcon,
        serviceUrl, footer, footerIcon, thumbUrl, imageUrl, fromUrl, originalUrl;
    QByteArray callbackId;
    QByteArray idText;
    QSize thumbSize{-1, -1};
    QSize imageSize{-1, -1};
    ArgbColor color;
    quint32 secsSinceEpoch = 0;
    quint32 hash = 0;
};

// One legacy message attachment.
class AttachInfo : public SharedRec<AttachInfoData> {
public:
    AttachInfo() = default;
    static AttachInfo makeFromJs(const SkJs::Obj& o, unsigned int hash);
    // A preview of a message being shared; its hash is random.
    static AttachInfo makeFakeSharedMsg(SkId chan, SkId author, SkTs ts, const QString& text);

    explicit operator bool() const { return !isEmptyRecord(); }
    bool operator==(const AttachInfo& o) const { return sameRecord(o) || d->hash == o.d->hash; }
    bool operator!=(const AttachInfo& o) const { return !(*this == o); }

    QVector<AttachField> fields() const { return d->fields; }
    QVector<AttachAxn> actions() const { return d->actions; }
    QString fallback() const { return d->fallback; }
    QString title() const { return d->title; }
    QString pretext() const { return d->pretext; }
    QString text() const { return d->text; }
    QString authorName() const { return d->authorName; }
    QString authorSubName() const { return d->authorSubName; }
    QString authorIcon() const { return d->authorIcon; }
    QString authorUrl() const { return d->authorUrl; }
    QString serviceName() const { return d->serviceName; }
    QString serviceIcon() const { return d->serviceIcon; }
    QString serviceUrl() const { return d->serviceUrl; }
    QString footer() const { return d->footer; }
    QString footerIcon() const { return d->footerIcon; }
    QString thumbUrl() const { return d->thumbUrl; }
    QString imageUrl() const { return d->imageUrl; }
    QString fromUrl() const { return d->fromUrl; }
    QString originalUrl() const { return d->originalUrl; }
    QByteArray callbackId() const { return d->callbackId; }
    quint16 numericId() const { return d->numericId; }
    QByteArray idText() const { return d->idText; }
    QSize thumbSize() const { return d->thumbSize; }
    QSize imageSize() const { return d->imageSize; }
    SkId chanId() const { return d->chanId; }
    SkId authorId() const { return d->authorId; }
    SkTs msgTs() const { return d->msgTs; }
    quint32 secsSinceEpoch() const { return d->secsSinceEpoch; }
    ArgbColor colorArgb() const { return d->color; }
    template <class Color = QColor>
    Color color() const
    {
        return d->color.template toColor<Color>();
    }
    bool isShare() const { return d->kindFlags & 1; }
    bool isMsgUnfurl() const { return d->kindFlags & 2; }
    bool isIndented() const { return d->kindFlags & 4; }
    bool markdownInText() const { return d->markdownFlags & 1; }
    bool markdownInPretext() const { return d->markdownFlags & 2; }
    bool markdownInFooter() const { return d->markdownFlags & 4; }
    bool markdownInFields() const { return d->markdownFlags & 8; }
    quint32 hashCode() const { return d->hash; }

private:
    using SharedRec::SharedRec;
};

struct DiaglopElmData : QSharedData {
    QString label, placeholder, defaultValue;
    QByteArray name;
    QVector<SelOptionGroup> options;
    qint32 minInputLength = 0;
    qint32 maxInputLength = 0;
    quint8 type = 0;
    quint8 inputSubtype = 0;
    quint8 dataSrc = 0;
    bool optional = false;
};

// One input of an app dialog. Elements compare by record only.
class DiaglopElm : public SharedRec<DiaglopElmData> {
public:
    enum Type : quint8 { Text = 0, TextArea = 1, Select = 2 };
    enum Subtype : quint8 { NoSubtype = 0, Email = 1, Number = 2, Tel = 3, Url = 4 };

    DiaglopElm() = default;
    static DiaglopElm makeFromJs(const SkJs::Obj& o);

    explicit operator bool() const { return !isEmptyRecord(); }
    bool operator==(const DiaglopElm& o) const { return sameRecord(o); }
    bool operator!=(const DiaglopElm& o) const { return !(*this == o); }

    quint8 type() const { return d->type; }
    quint8 inputSubtype() const { return d->inputSubtype; }
    quint8 dataSrc() const { return d->dataSrc; }
    bool isOptional() const { return d->optional; }
    QString label() const { return d->label; }
    QString placeholder() const { return d->placeholder; }
    QString defaultValue() const { return d->defaultValue; }
    QByteArray name() const { return d->name; }
    // 0: the dialog gives no limit (no length key is read).
    qint32 minInputLength() const { return d->minInputLength; }
    qint32 maxInputLength() const { return d->maxInputLength; }
    QVector<SelOptionGroup> options() const { return d->options; }

private:
    using SharedRec::SharedRec;
};

struct DiaglopData : QSharedData {
    quint32 hash = 0;
    QString title, submitLabel;
    QVector<DiaglopElm> elements;
};

// An app dialog. Dialogs compare by content hash.
class Diaglop : public SharedRec<DiaglopData> {
public:
    Diaglop() = default;
    static Diaglop makeFromJs(const SkJs::Obj& o);

    explicit operator bool() const { return !isEmptyRecord(); }
    bool operator==(const Diaglop& o) const { return sameRecord(o) || d->hash == o.d->hash; }
    bool operator!=(const Diaglop& o) const { return !(*this == o); }

    QString title() const { return d->title; }
    QString submitLabel() const { return d->submitLabel; }
    const QVector<DiaglopElm>& elements() const { return d->elements; }
    quint32 hashCode() const { return d->hash; }

private:
    using SharedRec::SharedRec;
};

// The payloads that answer an attachment's button or menu; empty when the
// text would reach 2^31 bytes.
QByteArray makeSendAttachAxnButtonJsonPayload(SkId chan, SkTs msgTs, bool isEphemeral, const AttachInfo& attach,
    const AttachAxn& axn);
QByteArray makeSendAttachAxnSelValJsonPayload(SkId chan, SkTs msgTs, bool isEphemeral, const AttachInfo& attach,
    const AttachAxn& axn, const QString& value);
QByteArray makeGetAttachOptionsJsonPayload(SkId chan, SkTs msgTs, const AttachInfo& attach, const AttachAxn& axn,
    const QString& typedText);

} // namespace Sk

namespace SkMiscImpl {
QVector<Sk::SelOption> makeOptionsArray(const SkJs::Arr& a);
quint8 findSelDataSrc(const SkJs::Obj& o);
void writeAxnIdNameTextType(SkJs::Builder& b, const Sk::AttachAxn& axn);
void writeAttachIdCallbackChanMsg(SkJs::Builder& b, const Sk::AttachInfo& attach, SkId chan, SkTs msgTs,
    bool isEphemeral);
} // namespace SkMiscImpl

namespace SkImpl {
// A suggestion reply's options: "option_groups" when an array, else "options"
// as one unnamed group. False, leaving `groups` alone, when neither is there.
bool readCommonOptionsFetchJsonData(const SkJs::Obj& root, QVector<Sk::SelOptionGroup>& groups);
} // namespace SkImpl
