#pragma once

// A template with Qt's "%1", "%2", ... placeholders over live arguments
// (names that load or change later). Changes within one event-loop turn give
// one outputChanged. GUI thread only.

#include "core/RefCounted.h"
#include "core/SkCore.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVector>

class QTimer;

namespace Sk {

class StringSub;

namespace StringSubImpl {

// One argument. Kinds tell their owner through changed() when their value
// may differ.
class ItemBase {
public:
    explicit ItemBase(StringSub* owner) : owner(owner) {}
    virtual ~ItemBase();
    ItemBase(const ItemBase&) = delete;
    ItemBase& operator=(const ItemBase&) = delete;

    virtual QString string() const = 0;

    qint32 refCount = 0;

protected:
    void changed();

private:
    StringSub* const owner;
};

// Appends an argument: the next placeholder number.
void appendArg(StringSub* sub, Util::RefCounted<ItemBase> item);

} // namespace StringSubImpl

class StringSub : public QObject {
    Q_OBJECT
public:
    explicit StringSub(QObject* parent);
    ~StringSub() override;

    QString input() const { return m_input; }
    // The setters cancel a pending batch and never emit.
    void setInput(const QString& input);
    void args_clear();
    // Each appends the next placeholder's argument: the workspace's name,
    // a user's name, a channel's name ("#" and the name, or a
    // conversation's members), a channel's member count.
    void arg_workspaceName(SkWorld world);
    void arg_userName(SkWorld world, SkId user);
    void arg_chanName(SkWorld world, SkId chan);
    void arg_chanMemberCount(SkWorld world, SkId chan);

    // Rebuilt when stale; emits nothing.
    QString output();
    // Rebuilt when stale, then always emitted; owners call it once set up.
    void emitOutputChanged();

Q_SIGNALS:
    void outputChanged(const QString& output);

private:
    friend class StringSubImpl::ItemBase;
    friend void StringSubImpl::appendArg(StringSub*, Util::RefCounted<StringSubImpl::ItemBase>);

    void markStale();
    void argChanged();
    void remakeOutput();
    void batchDue();

    QString m_input;
    QString m_output;
    QVector<Util::RefCounted<StringSubImpl::ItemBase>> m_items;
    QTimer* m_batch;
    bool m_stale = false;
};

} // namespace Sk
