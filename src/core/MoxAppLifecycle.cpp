/*
 * Forwards lifecycle calls to the one registered object through a plain pointer, neither owned nor
 * locked, so it must be cleared or replaced before that object dies.
 */
#include "core/MoxAppLifecycle.h"

#include <QtCore/QCoreApplication>

namespace {
IMoxAppLifecycle* g_lifecycle = nullptr;
}

void MoxAppLifecycle::setInstance(IMoxAppLifecycle* lifecycle)
{
    g_lifecycle = lifecycle;
}

IMoxAppLifecycle* MoxAppLifecycle::instance()
{
    return g_lifecycle;
}

bool MoxAppLifecycle::didBeginQuit()
{
    return g_lifecycle ? g_lifecycle->didBeginQuit() : QCoreApplication::closingDown();
}

void MoxAppLifecycle::chatWindowShown()
{
    if (g_lifecycle)
        g_lifecycle->chatWindowShown();
}

void MoxAppLifecycle::chatWindowClosed()
{
    if (g_lifecycle)
        g_lifecycle->chatWindowClosed();
}
