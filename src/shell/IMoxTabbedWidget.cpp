/*
 * Keeps a page's values in a caller-owned list and carries unsent input from one tab page to the
 * next. The load and store wrappers hold only a pointer to that list, so a value put through one
 * is seen by another built on the same list. With a null list, puts do nothing and reads give an
 * invalid QVariant.
 */
#include "shell/IMoxTabbedWidget.h"

#include <QtWidgets/QPlainTextEdit>

namespace MoxTabNavStorageNames {
const QLatin1String inputText("input_text");
const QLatin1String inputCursorPosition("input_cursor_position");
}

namespace {
// Keys compare by length and bytes.
int findKey(const MoxTabVarList* list, QLatin1String key)
{
    // The size test comes first because two empty keys may have null data, which memcmp must not
    // receive.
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
    // Replacing an existing entry keeps each key unique, so a take leaves no older value behind.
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
    // Copied out before its slot is overwritten: taking the first of a, b, c leaves c, b.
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

void MoxTabInputBaton::put(MoxTabBatonStore& baton, const QPlainTextEdit* edit)
{
    if (edit->document()->isEmpty())
        return;
    const QString text = edit->toPlainText();
    if (text.isEmpty())
        return;
    baton.put(MoxTabNavStorageNames::inputText, text);
    baton.put(MoxTabNavStorageNames::inputCursorPosition, edit->textCursor().position());
}

MoxTabInputBaton::Taken MoxTabInputBaton::take(MoxTabBatonLoad& baton)
{
    Taken t;
    t.text = baton.take(MoxTabNavStorageNames::inputText).toString();
    bool ok = false;
    // A missing entry converts with ok false, which keeps "none" apart from a real position 0.
    t.position = baton.take(MoxTabNavStorageNames::inputCursorPosition).toInt(&ok);
    if (!ok)
        t.position = -1;
    return t;
}

void MoxTabInputBaton::restore(QPlainTextEdit* edit, const Taken& taken)
{
    if (taken.text.isEmpty())
        return;
    edit->setPlainText(taken.text);
    QTextCursor cursor = edit->textCursor();
    // Clamped because Qt refuses a position past the end: 9 in a text of 5 characters becomes 5.
    if (taken.position >= 0)
        cursor.setPosition(qMin(taken.position, taken.text.size()));
    else
        cursor.movePosition(QTextCursor::End);
    // textCursor() returned a copy, so the edit moves only once it is set back.
    edit->setTextCursor(cursor);
}
