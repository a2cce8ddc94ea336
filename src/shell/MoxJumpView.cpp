#include "shell/MoxJumpView.h"

MoxJumpManager* MoxJump::g_moxJumpManager = nullptr;

namespace {
IMoxJumpProvider* providerOf(QObject* o)
{
    return o ? static_cast<IMoxJumpProvider*>(o->qt_metacast(IMoxJumpProvider_iid)) : nullptr;
}
}

IMoxJumpProvider::~IMoxJumpProvider() = default;

MoxJumpMatcher::MoxJumpMatcher(const MoxJump::MatcherCtorParams& params)
    : QObject(params.parent), context(params.context), style(params.style)
{
}

MoxJumpMatcher::~MoxJumpMatcher() = default;

MoxJumpManager::MoxJumpManager(QObject* parent) : QObject(parent)
{
}

MoxJumpManager::~MoxJumpManager() = default;

void MoxJumpManager::addJumpProvider(QObject* provider)
{
    IMoxJumpProvider* p = providerOf(provider);
    if (!p)
        return;
    providers.append(p);
    emit providerAdded(p);
}

void MoxJumpManager::removeJumpProvider(QObject* provider)
{
    IMoxJumpProvider* p = providerOf(provider);
    if (!p)
        return;
    providers.removeOne(p);
    emit providerRemoved(p);
}

MoxBuiltinJumpProvider::MoxBuiltinJumpProvider(QObject* parent) : QObject(parent)
{
    if (MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager->addJumpProvider(this);
}

MoxBuiltinJumpProvider::~MoxBuiltinJumpProvider()
{
    if (MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager->removeJumpProvider(this);
}

MoxJumpMatcher* MoxBuiltinJumpProvider::createJumpMatcher(const MoxJump::MatcherCtorParams&)
{
    // The built-in rows come with the quick-switcher popup.
    return nullptr;
}
