/*
 * Builds the Style and the language pages. Theme and font choices are edits to the working copy of
 * the preferences, whereas a language choice is written straight to the settings file. Both combo
 * boxes are filled and positioned before they are connected, so opening a page never counts as a
 * choice. Theme items are matched to values by position in MoxAppTheme::themesList, and language
 * items by the code stored as item data.
 */
#include "core/gui/MoxAppTheme.h"
#include "shell/MoxPrefsControls.h"
#include "shell/MoxSettingsPages.h"

#include <QtCore/QLocale>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {

// The default of the Code Font row: the system's fixed-width font at the
// size of the application font.
QFont defaultCodeFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont app = QApplication::font();
    // An application font sized in pixels reports -1 here, and the fixed-width font then keeps its
    // own size.
    if (app.pointSizeF() > 0)
        font.setPointSizeF(app.pointSizeF());
    return font;
}

// Codes are compared exactly as written here. Any other code gives a null string, which makes
// languageItemText fall back to the English name.
QString nativeLanguageName(QLatin1String code)
{
    if (code == QLatin1String("en"))
        return QStringLiteral("English");
    if (code == QLatin1String("ja"))
        return QStringLiteral("日本語");
    if (code == QLatin1String("zh_tw"))
        return QStringLiteral("中文（台灣）");
    return QString();
}

}

MoxSettingsStyle::MoxSettingsStyle(MoxPreferences* record, QWidget* parent) : QWidget(parent), m_record(record)
{
    auto* column = new QVBoxLayout(this);
    QFormLayout* form = moxPrefsAddGroup(column, moxPrefsTr("Style"));
    column->addStretch(1);

    auto* theme = new QComboBox(this);
    const QVector<MoxAppTheme::ThemeType> themes = MoxAppTheme::themesList();
    for (MoxAppTheme::ThemeType t : themes)
        theme->addItem(MoxAppTheme::themeDisplayName(t));
    // A stored theme that is not in the list leaves the first item showing, and the record keeps
    // its value until the user picks another.
    const int current = themes.indexOf(record->theme_type);
    if (current >= 0)
        theme->setCurrentIndex(current);
    connect(theme, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MoxSettingsStyle::themeChosen);
    form->addRow(moxPrefsTr("Theme"), theme);
    form->addRow(new QLabel(moxPrefsTr("Theme change will be applied after restarting"), this));

    const QFont reference = moxPrefsReferenceFont();
    addFontButton(this, record, form, moxPrefsTr("Chat Font"), &record->message_buffer, reference, nullptr);
    // The code font has its own fixed-width default; the other two rows share the reference font.
    addFontButton(this, record, form, moxPrefsTr("Code Font"), &record->message_monospace, defaultCodeFont(), nullptr);
    addFontButton(this, record, form, moxPrefsTr("Sidebar Font"), &record->source_list, reference, nullptr);
}

void MoxSettingsStyle::themeChosen(int index)
{
    // Must give the same order as when the combo was filled, since only the position is passed. An
    // index outside the list, such as -1 for no selection, selects theme value 0.
    const QVector<MoxAppTheme::ThemeType> themes = MoxAppTheme::themesList();
    m_record->theme_type = (index >= 0 && index < themes.size()) ? themes[index] : MoxAppTheme::ThemeType(0);
    MoxPrefsEdit::defer(m_record, MoxPrefsField::at(m_record, &m_record->theme_type));
}

MoxSettingsLocale::MoxSettingsLocale(MoxPreferences*, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    column->addLayout(form);
    column->addStretch(1);

    m_languages = new QComboBox(this);
    // Carries no item data, which is how languageChosen tells it from a real language.
    m_languages->addItem(moxPrefsTr("Automatic"));
    // The separator takes up index 1, so languages start at index 2. Lookups therefore go by item
    // data, never by position.
    m_languages->insertSeparator(1);
    for (QLatin1String code : MoxSettings::supportedLangs())
        m_languages->addItem(languageItemText(code), QByteArray(code.data(), code.size()));
    form->addRow(moxPrefsTr("Language"), m_languages);
    form->addRow(new QLabel(moxPrefsTr("Language change will be applied after restarting"), this));

    QByteArray stored;
    {
        const MoxSettingsFile settings;
        const QLatin1String lang = MoxSettings::overrideLangOfSettings(settings);
        // Copied while the settings object is still open, because QLatin1String only refers to
        // characters it does not own.
        stored = QByteArray(lang.data(), lang.size());
    }
    // With no stored code, or one that is not offered, "Automatic" stays selected and the file is
    // left alone.
    if (!stored.isEmpty()) {
        const int index = m_languages->findData(stored);
        if (index >= 0)
            m_languages->setCurrentIndex(index);
    }
    // Connected only now: building the page writes nothing.
    connect(m_languages, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MoxSettingsLocale::languageChosen);
}

// "ja" gives "日本語 (Japanese)". "en" gives just "English", since both names are equal. "zh_tw" also
// gets its country, "中文（台灣） (Chinese, Taiwan)", because the English language name does not tell
// the Chinese variants apart.
QString MoxSettingsLocale::languageItemText(QLatin1String code)
{
    const QLocale locale{QString(code)};
    const QString english = QLocale::languageToString(locale.language());
    const QString native = nativeLanguageName(code);
    if (native.isEmpty() || native == english)
        return english;
    QString text = native + QStringLiteral(" (") + english;
    if (locale.language() == QLocale::Chinese)
        text += QStringLiteral(", ") + QLocale::countryToString(locale.country());
    return text + QLatin1Char(')');
}

void MoxSettingsLocale::languageChosen(int index)
{
    // Empty for "Automatic". The local must live until the write is done, since the QLatin1String
    // below points into it.
    const QByteArray code = m_languages->itemData(index).toByteArray();
    MoxSettingsFile settings;
    MoxSettings::writeOverrideLangToSettings(settings, QLatin1String(code.constData(), code.size()));
}
