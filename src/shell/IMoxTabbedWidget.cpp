#include "shell/IMoxTabbedWidget.h"

namespace MoxTabNavStorageNames {
const QLatin1String inputText("input_text");
const QLatin1String inputCursorPosition("input_cursor_position");
}

namespace {
// Keys compare by length and bytes.
int findKey(const MoxTabVarList* list, QLatin1String key)
{
    for (int i = 0; i < list->size(); ++i) {
        const QLatin1String k = list->at(i).key;
        if (k.size() == key.size() && (k.size() == 0 || memcmp(k.data(), key.data(), size_t(k.size())) == 0))
            return i;
    }
    return -1;
}

void putValue(MoxTabVarList* list, QLatin1String key, const QVariant& value)
{
    if (!list)
        return;
    const int i = findKey(list, key);
    if (i >= 0)
        (*list)[i].value = value;
    else
        list->append(MoxTabVarEntry{key, value});
}
}

IMoxTabbedWidget::~IMoxTabbedWidget() = default;

QVariant MoxTabBatonLoad::take(QLatin1String key)
{
    if (!list)
        return QVariant();
    const int i = findKey(list, key);
    if (i < 0)
        return QVariant();
    QVariant v = (*list)[i].value;
    // Order is not kept: the last entry fills the hole.
    const int last = list->size() - 1;
    if (i != last)
        (*list)[i] = (*list)[last];
    list->removeLast();
    return v;
}

void MoxTabBatonStore::put(QLatin1String key, const QVariant& value)
{
    putValue(list, key, value);
}

QVariant MoxTabPlantLoad::get(QLatin1String key) const
{
    if (!list)
        return QVariant();
    const int i = findKey(list, key);
    return i < 0 ? QVariant() : list->at(i).value;
}

void MoxTabPlantStore::put(QLatin1String key, const QVariant& value)
{
    putValue(list, key, value);
}
