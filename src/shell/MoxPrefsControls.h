#pragma once

#include "core/gui/MoxSettings.h"

#include <QtCore/QPair>
#include <QtCore/QtGlobal>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QWidget>

#include <functional>
#include <type_traits>
#include <utility>

class QBoxLayout;
class QFormLayout;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

// One field of the preferences record as the preferences window tracks it:
// a key that is the same for every edit of that field, and how to copy the
// field from one record to another.
class MoxPrefsField {
public:
    using Copy = std::function<void(MoxPreferences* to, const MoxPreferences* from)>;

    // The field that `field` points to inside `record`.
    template <typename T>
    static MoxPrefsField at(const MoxPreferences* record, const T* field)
    {
        const qptrdiff offset = reinterpret_cast<const char*>(field) - reinterpret_cast<const char*>(record);
        Q_ASSERT(offset >= 0 && size_t(offset) + sizeof(T) <= sizeof(MoxPreferences));
        return MoxPrefsField({0, quintptr(offset)}, [offset](MoxPreferences* to, const MoxPreferences* from) {
            *reinterpret_cast<T*>(reinterpret_cast<char*>(to) + offset) = *reinterpret_cast<const T*>(
                reinterpret_cast<const char*>(from) + offset);
        });
    }

    // The field behind a getter and setter pair: the setter copies it.
    template <typename T>
    static MoxPrefsField accessors(T (*get)(const MoxPreferences*), void (*set)(MoxPreferences*, T))
    {
        return MoxPrefsField({1, reinterpret_cast<quintptr>(set)},
            [get, set](MoxPreferences* to, const MoxPreferences* from) { set(to, get(from)); });
    }

    QPair<int, quintptr> key() const { return m_key; }
    void copy(MoxPreferences* to, const MoxPreferences* from) const { m_copy(to, from); }

private:
    MoxPrefsField(QPair<int, quintptr> key, Copy copy) : m_key(key), m_copy(std::move(copy)) {}

    QPair<int, quintptr> m_key;
    Copy m_copy;
};

// How an edit of the working record reaches the program. The window that
// edits `record` notes the field; published edits are copied into
// g_preferences at once and announced, deferred ones wait for OK or Apply.
// For a record no window edits, a published field is copied at once.
namespace MoxPrefsEdit {
void publish(MoxPreferences* record, const MoxPrefsField& field);
void defer(MoxPreferences* record, const MoxPrefsField& field);
}

// Getter and setter of one member, for the bound controls.
namespace MoxPrefsAccess {
template <auto Member>
auto get(const MoxPreferences* p)
{
    return p->*Member;
}
template <auto Member>
void set(MoxPreferences* p, std::remove_reference_t<decltype(std::declval<MoxPreferences>().*Member)> v)
{
    p->*Member = v;
}
// Small integer fields seen as int; only listed values are ever written.
template <auto Member>
int getInt(const MoxPreferences* p)
{
    return int(p->*Member);
}
template <auto Member>
void setInt(MoxPreferences* p, int v)
{
    using T = std::remove_reference_t<decltype(p->*Member)>;
    p->*Member = T(v);
}
}

using MoxPrefsBoolGetter = bool (*)(const MoxPreferences*);
using MoxPrefsBoolSetter = void (*)(MoxPreferences*, bool);
using MoxPrefsIntGetter = int (*)(const MoxPreferences*);
using MoxPrefsIntSetter = void (*)(MoxPreferences*, int);

// One bool of the record as a check box or group box edits it.
struct MoxPrefsBoolBinding {
    MoxPreferences* record;
    MoxPrefsBoolGetter getter;
    MoxPrefsBoolSetter setter;

    bool value() const { return getter ? getter(record) : false; }
    // Writes and publishes a new state that differs from the record's.
    void toggled(bool checked) const;
};

// A check box bound to one bool of the record.
class MoxPrefsCheckBox : public QCheckBox {
    Q_OBJECT
public:
    MoxPrefsCheckBox(MoxPreferences* record, MoxPrefsBoolGetter getter, MoxPrefsBoolSetter setter, QWidget* parent);
    bool getPrefsBool() const { return m_binding.value(); }

private:
    MoxPrefsBoolBinding m_binding;
};

// A checkable group box bound to one bool of the record.
class MoxPrefsGroupCheckBox : public QGroupBox {
    Q_OBJECT
public:
    MoxPrefsGroupCheckBox(MoxPreferences* record, MoxPrefsBoolGetter getter, MoxPrefsBoolSetter setter,
        QWidget* parent);
    bool getPrefsBool() const { return m_binding.value(); }

private:
    MoxPrefsBoolBinding m_binding;
};

// A combo box whose items carry the int values of one field. Nothing is
// written before finishOptions(), which selects the stored value.
class MoxPrefsEnumCombo : public QComboBox {
    Q_OBJECT
public:
    MoxPrefsEnumCombo(MoxPreferences* record, MoxPrefsIntGetter getter, MoxPrefsIntSetter setter, QWidget* parent);
    void addEnumOption(int value, const QIcon& icon, const QString& text);
    void finishOptions();

private:
    void onCurrentChanged(int index);

    MoxPreferences* m_record;
    MoxPrefsIntGetter m_getter;
    MoxPrefsIntSetter m_setter;
    bool m_optionsFinished = false;
};

// A spin box bound to one int of the record, with "Reset" to its default.
class MoxSettingsSizeSpinner : public QWidget {
    Q_OBJECT
public:
    MoxSettingsSizeSpinner(MoxPreferences* record, int* field, int defaultValue, int minimum, int maximum, int step,
        QWidget* parent);
    QSpinBox* spinBox() const { return m_spin; }
    QPushButton* resetButton() const { return m_reset; }

private:
    void spinValueChanged(int value);
    void resetButtonClicked(bool);

    MoxPreferences* m_record;
    int* m_field;
    int m_default;
    QSpinBox* m_spin;
    QPushButton* m_reset;
};

// A full-width check-box row bound to one bool.
MoxPrefsCheckBox* addGroupCheck(MoxPreferences* record, QFormLayout* form, const QString& label,
    MoxPrefsBoolGetter getter, MoxPrefsBoolSetter setter);
template <bool MoxPreferences::*Member>
MoxPrefsCheckBox* addGroupCheck(MoxPreferences* record, QFormLayout* form, const QString& label)
{
    return addGroupCheck(record, form, label, &MoxPrefsAccess::get<Member>, &MoxPrefsAccess::set<Member>);
}

// A font row: the font button, "Reset" and "Anti-aliasing", bound to `field`.
// `resetButton`, when not null, receives the row's "Reset".
void addFontButton(QWidget* page, MoxPreferences* record, QFormLayout* form, const QString& label, QFont* field,
    QFont defaultFont, QPushButton** resetButton);

// A group box with a form layout, added to a page's column.
QFormLayout* moxPrefsAddGroup(QBoxLayout* column, const QString& title, Qt::Alignment alignment = {});

// A page's two columns, side by side.
QPair<QVBoxLayout*, QVBoxLayout*> moxPrefsAddColumns(QWidget* page);

// A text of the preferences window, translated.
QString moxPrefsTr(const char* text);

// The font that the font rows call "System Default": the application font
// from before the user's UI-font override, else the default application font.
QFont moxPrefsReferenceFont();
// The text of a font button: family or "System Default", style, size.
QString friendlyFontName(const QFont* font);
