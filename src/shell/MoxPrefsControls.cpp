/*
 * Builds the controls of preferences pages and ties each one to a field of a preferences record,
 * reached through a getter and setter or through a direct pointer. In the check boxes, combo box
 * and size spinner, a Qt signal leads to a comparison with the stored value, then a write into the
 * record, then MoxPrefsEdit::publish naming the field. Pages are put together from the outside in:
 * columns, then groups, then rows. The controls keep raw pointers to the record and its fields, so
 * both must outlive them.
 */
#include "shell/MoxPrefsControls.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

namespace {

// Tests the one flag, so a font with any other strategy flags counts as antialiased.
bool isAntialiased(const QFont& font)
{
    return !(font.styleStrategy() & QFont::NoAntialias);
}

// The result replaces a font's whole strategy; other flags it carried are lost.
QFont::StyleStrategy strategyFor(bool antialiased)
{
    return antialiased ? QFont::PreferDefault : QFont::NoAntialias;
}

}

// ---- Bound check boxes

void MoxPrefsBoolBinding::toggled(bool checked) const
{
    // Without a setter the box still changes on screen, but nothing is written or published.
    if (checked == value() || !setter)
        return;
    setter(record, checked);
    MoxPrefsEdit::publish(record, MoxPrefsField::accessors(getter, setter));
}

MoxPrefsCheckBox::MoxPrefsCheckBox(MoxPreferences* record, MoxPrefsBoolGetter getter, MoxPrefsBoolSetter setter,
    QWidget* parent)
    : QCheckBox(parent), m_binding{record, getter, setter}
{
    // Set before connecting, so loading the stored value does not reach the binding.
    setChecked(getPrefsBool());
    connect(this, &QCheckBox::toggled, this, [this](bool checked) { m_binding.toggled(checked); });
}

MoxPrefsGroupCheckBox::MoxPrefsGroupCheckBox(MoxPreferences* record, MoxPrefsBoolGetter getter,
    MoxPrefsBoolSetter setter, QWidget* parent)
    : QGroupBox(parent), m_binding{record, getter, setter}
{
    // Has to come before setChecked, which a group box ignores until it is checkable. Making it
    // checkable also turns it on, so a stored false must be applied afterwards.
    setCheckable(true);
    setChecked(getPrefsBool());
    connect(this, &QGroupBox::toggled, this, [this](bool checked) { m_binding.toggled(checked); });
}

// ---- Bound combo box

MoxPrefsEnumCombo::MoxPrefsEnumCombo(MoxPreferences* record, MoxPrefsIntGetter getter, MoxPrefsIntSetter setter,
    QWidget* parent)
    : QComboBox(parent), m_record(record), m_getter(getter), m_setter(setter)
{
    // Connected while the combo is still empty. The first item added becomes current and emits
    // this signal, which m_optionsFinished keeps from overwriting the record.
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MoxPrefsEnumCombo::onCurrentChanged);
}

void MoxPrefsEnumCombo::addEnumOption(int value, const QIcon& icon, const QString& text)
{
    addItem(icon, text, value);
}

// Call once the last option is added; until then onCurrentChanged drops every selection.
void MoxPrefsEnumCombo::finishOptions()
{
    if (count() < 1)
        return;
    m_optionsFinished = true;
    if (!m_getter)
        return;
    // A stored value that matches no option gives -1: the combo stays on its current entry and the
    // record keeps its value.
    const int index = findData(m_getter(m_record));
    if (index >= 0)
        setCurrentIndex(index);
}

void MoxPrefsEnumCombo::onCurrentChanged(int index)
{
    if (!m_optionsFinished || !m_getter)
        return;
    bool ok = false;
    // An index of -1 yields an invalid variant, so ok turns false and nothing is stored.
    const int value = itemData(index).toInt(&ok);
    if (!ok || value == m_getter(m_record) || !m_setter)
        return;
    m_setter(m_record, value);
    MoxPrefsEdit::publish(m_record, MoxPrefsField::accessors(m_getter, m_setter));
}

// ---- Size spinner

MoxSettingsSizeSpinner::MoxSettingsSizeSpinner(MoxPreferences* record, int* field, int defaultValue, int minimum,
    int maximum, int step, QWidget* parent)
    : QWidget(parent),
      m_record(record),
      m_field(field),
      m_default(defaultValue),
      m_spin(new QSpinBox(this)),
      m_reset(new QPushButton(moxPrefsTr("Reset"), this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    // The range precedes the value because setValue clamps to it. With a minimum of 8 and a stored
    // 5 the spinner shows 8, yet the field stays 5, since valueChanged is not connected yet.
    m_spin->setRange(minimum, maximum);
    m_spin->setSingleStep(step);
    m_spin->setValue(*field);
    m_reset->setEnabled(*field != defaultValue);
    row->addWidget(m_spin);
    row->addWidget(m_reset);
    connect(m_spin, QOverload<int>::of(&QSpinBox::valueChanged), this, &MoxSettingsSizeSpinner::spinValueChanged);
    connect(m_reset, &QPushButton::clicked, this, &MoxSettingsSizeSpinner::resetButtonClicked);
}

void MoxSettingsSizeSpinner::spinValueChanged(int value)
{
    if (*m_field == value)
        return;
    *m_field = value;
    m_reset->setEnabled(value != m_default);
    MoxPrefsEdit::publish(m_record, MoxPrefsField::at(m_record, m_field));
}

void MoxSettingsSizeSpinner::resetButtonClicked(bool)
{
    if (m_spin->value() == m_default)
        return;
    // Emits valueChanged, so spinValueChanged writes the field, disables the reset button and
    // publishes.
    m_spin->setValue(m_default);
    // The reset button has normally just been disabled and cannot keep the focus.
    m_spin->setFocus();
}

// ---- Rows

MoxPrefsCheckBox* addGroupCheck(MoxPreferences* record, QFormLayout* form, const QString& label,
    MoxPrefsBoolGetter getter, MoxPrefsBoolSetter setter)
{
    auto* check = new MoxPrefsCheckBox(record, getter, setter, form->parentWidget());
    check->setText(label);
    form->addRow(check);
    return check;
}

namespace {

// The widgets of one font row and the field they edit.
struct FontRow {
    MoxPreferences* record;
    QFont* field;
    QFont defaultFont;
    QPushButton* fontButton;
    QCheckBox* antialias;

    void showFont() const
    {
        fontButton->setText(friendlyFontName(field));
        fontButton->setFont(*field);
    }
    void publish() const { MoxPrefsEdit::publish(record, MoxPrefsField::at(record, field)); }
};

void chooseFont(QWidget* page, const FontRow& row)
{
    bool accepted = false;
    const QFont chosen = QFontDialog::getFont(&accepted, *row.field, page, QString());
    if (!accepted)
        return;
    // Through the string form, so what is kept is exactly what the file keeps.
    QFont normalized;
    normalized.fromString(chosen.toString());
    // The strategy comes from the row's check box, replacing whatever the dialog's font carried.
    normalized.setStyleStrategy(strategyFor(row.antialias->isChecked()));
    *row.field = normalized;
    row.showFont();
    // Keeps the sync below from running antialiasToggled; it stays in force until publish has
    // returned.
    const QSignalBlocker block(row.antialias);
    row.antialias->setChecked(isAntialiased(normalized));
    row.publish();
}

void resetFont(const FontRow& row)
{
    *row.field = row.defaultFont;
    row.field->setStyleStrategy(row.defaultFont.styleStrategy());
    {
        // The inner scope lifts the block before the row is refreshed and published.
        const QSignalBlocker block(row.antialias);
        row.antialias->setChecked(isAntialiased(*row.field));
    }
    row.showFont();
    row.publish();
}

void antialiasToggled(const FontRow& row, bool checked)
{
    if (isAntialiased(*row.field) == checked)
        return;
    row.field->setStyleStrategy(strategyFor(checked));
    // The button's text does not mention antialiasing, so only its font needs refreshing.
    row.fontButton->setFont(*row.field);
    row.publish();
}

}

void addFontButton(QWidget* page, MoxPreferences* record, QFormLayout* form, const QString& label, QFont* field,
    QFont defaultFont, QPushButton** resetButton)
{
    auto* holder = new QWidget(form->parentWidget());
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(2);
    auto* fontButton = new QPushButton(holder);
    auto* reset = new QPushButton(moxPrefsTr("Reset"), holder);
    // Lets the button grow to the row's height when a large font makes the font button taller.
    reset->setSizePolicy(reset->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    buttons->addWidget(fontButton, 1);
    buttons->addWidget(reset);
    auto* antialias = new QCheckBox(moxPrefsTr("Anti-aliasing"), holder);
    antialias->setChecked(isAntialiased(*field));
    column->addLayout(buttons);
    column->addWidget(antialias);
    form->addRow(label, holder);

    // Each handler below captures its own copy; the pointers still lead to the same field and
    // widgets.
    const FontRow row{record, field, defaultFont, fontButton, antialias};
    row.showFont();
    // With page as context, the connection ends when the page is destroyed.
    QObject::connect(fontButton, &QPushButton::clicked, page, [page, row] { chooseFont(page, row); });
    QObject::connect(reset, &QPushButton::clicked, page, [row] { resetFont(row); });
    QObject::connect(antialias, &QCheckBox::toggled, page, [row](bool checked) { antialiasToggled(row, checked); });
    if (resetButton)
        *resetButton = reset;
}

QFormLayout* moxPrefsAddGroup(QBoxLayout* column, const QString& title, Qt::Alignment alignment)
{
    auto* group = new QGroupBox(title, column->parentWidget());
    // Installing the form on the group makes form->parentWidget() return the group, which the row
    // helpers use as parent.
    auto* form = new QFormLayout(group);
    column->addWidget(group, 0, alignment);
    return form;
}

QPair<QVBoxLayout*, QVBoxLayout*> moxPrefsAddColumns(QWidget* page)
{
    auto* columns = new QHBoxLayout(page);
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    // Once nested here, left->parentWidget() resolves to the page, as moxPrefsAddGroup needs.
    columns->addLayout(left);
    columns->addLayout(right);
    return {left, right};
}

QString moxPrefsTr(const char* text)
{
    // Yields the source text itself when no translation is found.
    return QCoreApplication::translate("Mox_Preferences", text);
}

QFont moxPrefsReferenceFont()
{
    if (MoxSettingsImpl::usingAppOverrideFont)
        return MoxSettingsImpl::appFontBeforeOverride();
    return QApplication::font();
}

QString friendlyFontName(const QFont* font)
{
    // Only the family decides on "System Default"; style and size are still appended. The
    // reference family in style Bold at 10.5 points reads "System Default Bold, 10.5pt".
    QString text = font->family() == moxPrefsReferenceFont().family() ? moxPrefsTr("System Default") : font->family();
    if (!font->styleName().isEmpty())
        text += QLatin1Char(' ') + font->styleName();
    text += QStringLiteral(", ");
    // Qt reports a pixel size of -1 for a font sized in points.
    if (font->pixelSize() <= 0)
        text += QString::number(font->pointSizeF()) + QStringLiteral("pt");
    else
        text += QString::number(font->pixelSize()) + QStringLiteral("px");
    return text;
}
