// libFuzzer target: one JSON document, and every object in it read as a
// shared file, an attachment (with its actions and options), an app dialog,
// a Block Kit block and element. The readers must never fail, and what they
// keep must be sound.
#include "slack/session/SkBup.h"
#include "slack/session/SkMisc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void readAll(const SkJs::Obj& o)
{
    const Sk::FileInfo f = Sk::FileInfo::makeFromJs(o);
    check(!f || !f.id().isNull());
    check(f.thumbnailSize() == QSize(-1, -1) || (f.thumbnailSize().width() > 0 && f.thumbnailSize().height() > 0));

    const Sk::AttachInfo a = Sk::AttachInfo::makeFromJs(o, SkJs::hashVal32(o.value()));
    check(bool(a) && a.fields().size() <= 999 && a.actions().size() <= 999);
    for (const Sk::AttachAxn& x : a.actions()) {
        check(x.type() <= 1 && x.style() <= 2 && x.dataSource() <= 4);
        const QByteArray payload = Sk::makeSendAttachAxnSelValJsonPayload(SkId::literal("C1"), SkTs(), false, a, x,
            x.value());
        check(SkJs::parseCopy(payload).isValid());
    }
    const QByteArray payload = Sk::makeGetAttachOptionsJsonPayload(SkId(), SkTs(), a, Sk::AttachAxn(), a.text());
    check(SkJs::parseCopy(payload).isValid());

    const quint32 hash = SkJs::hashVal32(o.value());
    const Sk::TopBup block = Sk::TopBup::ofJs(o, hash);
    check(!block || (block.type() >= 1 && block.type() <= 6 && block.hashCode() == hash));
    check(block.toSection().fields().size() <= 500 && block.toWags().wags().size() <= 500
        && block.toContext().subs().size() <= 500);
    for (const Sk::BupWag& w : block.toWags().wags()) {
        Sk::BupWag found;
        // Found again unless an earlier element of the block has the same id.
        check(Sk::findBupWagPathInList({block}, {block.bupId(), w.wagId()}, nullptr, &found));
        check(found.wagId() == w.wagId());
        check(SkJs::parseCopy(Sk::makeSendBupWagButtonJson(block, w.toButton())).isValid());
    }
    const Sk::BupWag wag = Sk::BupWag::ofJs(o, hash);
    check(!wag || (wag.wagType() >= 1 && wag.wagType() <= 4));
    check(wag.toOverflow().options().size() <= 500 && wag.toSelector().selType() <= 4);
    check(
        SkJs::parseCopy(Sk::makeSendBupWagSelectorOptionJson(block, wag.toSelector(), wag.toSelector().initialOption()))
            .isValid());

    const Sk::Diaglop d = Sk::Diaglop::makeFromJs(o);
    check(bool(d) && d.hashCode() == SkJs::hashVal32(o.value()));
    for (const Sk::DiaglopElm& e : d.elements())
        check(e.type() <= 2 && e.inputSubtype() <= 4 && e.dataSrc() <= 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const SkJs::Doc doc = SkJs::parseCopy(reinterpret_cast<const char*>(data), size);
    if (!doc.isValid())
        return 0;
    // Every object, walked with an explicit stack.
    std::vector<SkJs::Value> stack{doc.root()};
    while (!stack.empty()) {
        const SkJs::Value v = stack.back();
        stack.pop_back();
        if (v.isObject()) {
            const SkJs::Obj o = v.toObj();
            readAll(o);
            for (size_t i = 0; i < o.length(); ++i)
                stack.push_back(o.valueAt(i));
        } else if (v.isArray()) {
            const SkJs::Arr a = v.toArr();
            for (size_t i = 0; i < a.length(); ++i)
                stack.push_back(a.at(i));
        }
    }
    return 0;
}
