/*
 * Keeps the one registered panel factory in a function-local static, made on first use, and
 * supplies a plain widget when it yields nothing.
 */
#include "slack/ui/SkSideView.h"

#include <QtWidgets/QWidget>

namespace Sk {

namespace {
SideViewFactory& factory()
{
    static SideViewFactory f;
    return f;
}
} // namespace

void setSideViewFactory(SideViewFactory fn)
{
    factory() = std::move(fn);
}

QWidget* createSideView(SideView kind, SkWorld world, SkId id, QWidget* parent)
{
    QWidget* w = factory() ? factory()(kind, world, id, parent) : nullptr;
    if (!w)
        w = new QWidget(parent);
    return w;
}

} // namespace Sk
