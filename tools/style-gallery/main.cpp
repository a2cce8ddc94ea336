// A window of standard widgets painted by the program's style, for looking at
// it as a user would. Usage:
//   moxtrel-style-gallery [--theme 0..3] [--page 1|2|text] [--menu] [--grab FILE]
// --menu opens a menu after start; --grab saves the window to FILE and quits.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QDockWidget>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/gui/MoxAppTheme.h"
#include "text_page.h"
#include "toolkit/nimbralstyle.h"

#include <memory>

namespace {

// Returns the box without a parent, as the other box builders here do: main() adds it to a grid,
// and the layout then gives it its parent. Widgets added to a layout inside the box become the
// box's children in the same way, so none of them is deleted by hand.
QWidget* buttonsBox()
{
    auto* box = new QGroupBox(QStringLiteral("Buttons"));
    auto* grid = new QGridLayout(box);
    auto* normal = new QPushButton(QStringLiteral("&Normal"));
    auto* def = new QPushButton(QStringLiteral("Default"));
    def->setDefault(true);
    auto* flat = new QPushButton(QStringLiteral("Flat"));
    flat->setFlat(true);
    auto* checked = new QPushButton(QStringLiteral("Checked"));
    checked->setCheckable(true);
    checked->setChecked(true);
    auto* disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    auto* withMenu = new QPushButton(QStringLiteral("Menu"));
    // QPushButton::setMenu() does not take ownership, so the menu is made a child of its button.
    auto* menu = new QMenu(withMenu);
    menu->addAction(QStringLiteral("One"));
    withMenu->setMenu(menu);
    grid->addWidget(normal, 0, 0);
    grid->addWidget(def, 0, 1);
    grid->addWidget(flat, 0, 2);
    grid->addWidget(checked, 1, 0);
    grid->addWidget(disabled, 1, 1);
    grid->addWidget(withMenu, 1, 2);

    auto* c1 = new QCheckBox(QStringLiteral("Checked"));
    c1->setChecked(true);
    auto* c2 = new QCheckBox(QStringLiteral("Unchecked"));
    auto* c3 = new QCheckBox(QStringLiteral("Partial"));
    c3->setTristate(true);
    c3->setCheckState(Qt::PartiallyChecked);
    auto* c4 = new QCheckBox(QStringLiteral("Disabled"));
    c4->setChecked(true);
    c4->setEnabled(false);
    grid->addWidget(c1, 2, 0);
    grid->addWidget(c2, 2, 1);
    grid->addWidget(c3, 2, 2);
    grid->addWidget(c4, 3, 0);
    // Radio buttons with the same parent exclude each other without a QButtonGroup, so clicking
    // "Radio off" clears "Radio on".
    auto* r1 = new QRadioButton(QStringLiteral("Radio on"));
    r1->setChecked(true);
    auto* r2 = new QRadioButton(QStringLiteral("Radio off"));
    grid->addWidget(r1, 3, 1);
    grid->addWidget(r2, 3, 2);
    auto* edit = new QLineEdit(QStringLiteral("Line edit"));
    grid->addWidget(edit, 4, 0, 1, 3);
    return box;
}

QWidget* tabsAndTable()
{
    auto* tabs = new QTabWidget;
    tabs->setTabsClosable(true);
    // A view does not own its model, so the tab widget is the parent here; the tree model below
    // hangs on its view for the same reason.
    auto* model = new QStandardItemModel(6, 3, tabs);
    model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Server"), QStringLiteral("Unread")});
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 3; ++c)
            model->setItem(r, c, new QStandardItem(QStringLiteral("Item %1.%2").arg(r).arg(c)));
    auto* table = new QTableView;
    table->setModel(model);
    // Enabling sorting sorts at once by whatever column and order the header holds, so the next
    // call sets column 0 ascending explicitly. The texts "Item 0.0" to "Item 5.0" are already in
    // that order, so the rows stay as they were filled.
    table->setSortingEnabled(true);
    table->sortByColumn(0, Qt::AscendingOrder);
    table->horizontalHeader()->setStretchLastSection(true);
    // Selected after the sort, because a selection moves along with its items: row 1 is the "Item
    // 1.x" row.
    table->selectRow(1);
    tabs->addTab(table, QStringLiteral("Table"));
    auto* tree = new QTreeView;
    auto* treeModel = new QStandardItemModel(tree);
    auto* parent = new QStandardItem(QStringLiteral("Folder"));
    parent->appendRow(new QStandardItem(QStringLiteral("Child")));
    treeModel->appendRow(parent);
    tree->setModel(treeModel);
    tree->expandAll();
    tabs->addTab(tree, QStringLiteral("Tree"));
    tabs->addTab(new QTextEdit(QStringLiteral("Text")), QStringLiteral("Text"));
    return tabs;
}

QWidget* progressBox()
{
    auto* box = new QGroupBox(QStringLiteral("Progress and splitters"));
    auto* lay = new QHBoxLayout(box);
    auto* col = new QVBoxLayout;
    // The default range is 0 to 100, so the values are percentages: an empty, a partly filled and
    // a full bar.
    for (int v : {0, 40, 100}) {
        auto* bar = new QProgressBar;
        bar->setValue(v);
        col->addWidget(bar);
    }
    auto* busy = new QProgressBar;
    // A minimum equal to the maximum, both 0, turns the bar into a busy indicator with no
    // percentage.
    busy->setRange(0, 0);
    col->addWidget(busy);
    lay->addLayout(col);
    auto* vbar = new QProgressBar;
    vbar->setOrientation(Qt::Vertical);
    vbar->setValue(40);
    lay->addWidget(vbar);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(new QLabel(QStringLiteral("Left")));
    // The inner splitter is vertical and the outer one horizontal, so handles of both directions
    // are painted.
    auto* inner = new QSplitter(Qt::Vertical);
    inner->addWidget(new QLabel(QStringLiteral("Top")));
    inner->addWidget(new QLabel(QStringLiteral("Bottom")));
    split->addWidget(inner);
    split->setHandleWidth(8);
    inner->setHandleWidth(8);
    split->setMinimumWidth(160);
    lay->addWidget(split);
    return box;
}

// Puts spin boxes, combo boxes, sliders and scroll bars in rows of three columns, with a disabled
// specimen of each kind, then a last row of upright and round controls laid out on its own.
QWidget* complexBox()
{
    auto* box = new QGroupBox(QStringLiteral("Complex controls"));
    auto* grid = new QGridLayout(box);
    auto* spin = new QSpinBox;
    spin->setValue(42);
    // The value stays at 0, the minimum of the default range 0 to 99, so the minus button shows as
    // unavailable while the plus button is live.
    auto* spinPM = new QSpinBox;
    spinPM->setButtonSymbols(QAbstractSpinBox::PlusMinus);
    auto* spinOff = new QSpinBox;
    spinOff->setEnabled(false);
    grid->addWidget(spin, 0, 0);
    grid->addWidget(spinPM, 0, 1);
    grid->addWidget(spinOff, 0, 2);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Combo"), QStringLiteral("Second")});
    auto* editable = new QComboBox;
    editable->setEditable(true);
    editable->addItems({QStringLiteral("Editable"), QStringLiteral("Second")});
    auto* comboOff = new QComboBox;
    comboOff->addItem(QStringLiteral("Disabled"));
    comboOff->setEnabled(false);
    grid->addWidget(combo, 1, 0);
    grid->addWidget(editable, 1, 1);
    grid->addWidget(comboOff, 1, 2);
    auto* h = new QSlider(Qt::Horizontal);
    h->setTickPosition(QSlider::TicksBelow);
    // Over the default range 0 to 99 this gives ticks at 0, 10 and so on up to 90. The next slider
    // sets no interval, so Qt chooses between its single step and page step.
    h->setTickInterval(10);
    h->setValue(30);
    auto* h2 = new QSlider(Qt::Horizontal);
    h2->setTickPosition(QSlider::TicksBothSides);
    h2->setValue(70);
    auto* h3 = new QSlider(Qt::Horizontal);
    h3->setEnabled(false);
    grid->addWidget(h, 2, 0);
    grid->addWidget(h2, 2, 1);
    grid->addWidget(h3, 2, 2);
    auto* sb = new QScrollBar(Qt::Horizontal);
    // The handle's share of the groove is pageStep / (range + pageStep). With the default page
    // step of 10 that is 10 / 110, about a eleventh; the vertical bar below, with range 0 to 10,
    // gets 10 / 20, a half. A style may still enforce a minimum length.
    sb->setRange(0, 100);
    sb->setValue(30);
    auto* sbOff = new QScrollBar(Qt::Horizontal);
    sbOff->setEnabled(false);
    grid->addWidget(sb, 3, 0, 1, 2);
    grid->addWidget(sbOff, 3, 2);
    auto* row = new QHBoxLayout;
    auto* vsb = new QScrollBar(Qt::Vertical);
    vsb->setRange(0, 10);
    vsb->setMinimumHeight(120);
    row->addWidget(vsb);
    auto* vs = new QSlider(Qt::Vertical);
    vs->setTickPosition(QSlider::TicksLeft);
    row->addWidget(vs);
    auto* dial = new QDial;
    dial->setNotchesVisible(true);
    dial->setValue(25);
    dial->setPageStep(50);
    // The notch spacing is a multiple of the single step, chosen to come near the notch target in
    // pixels, so with a step of 10 the notches lie 10, 20 or more units apart.
    dial->setSingleStep(10);
    dial->setNotchTarget(10);
    row->addWidget(dial);
    auto* dial2 = new QDial;
    // A wrapping dial uses the full circle; the one before it leaves a gap at the bottom between
    // its minimum and maximum.
    dial2->setWrapping(true);
    dial2->setNotchesVisible(true);
    dial2->setValue(70);
    row->addWidget(dial2);
    auto* checkable = new QGroupBox(QStringLiteral("Checkable group"));
    // A checkable group starts checked, so its contents are enabled; unchecking it disables them.
    checkable->setCheckable(true);
    auto* cl = new QVBoxLayout(checkable);
    cl->addWidget(new QLabel(QStringLiteral("Inside")));
    row->addWidget(checkable);
    auto* flat = new QGroupBox(QStringLiteral("Flat group"));
    flat->setFlat(true);
    auto* fl = new QVBoxLayout(flat);
    fl->addWidget(new QLabel(QStringLiteral("Inside")));
    row->addWidget(flat);
    grid->addLayout(row, 4, 0, 1, 3);
    return box;
}

// Shows two overlapping sub-windows, one active and one not. The first covers x 10 to 230 and y 10
// to 110, the second x 120 to 340 and y 90 to 190, so they share a patch of 110 by 20 pixels, and
// both fit the minimum size of 360 by 200.
QWidget* mdiBox()
{
    auto* mdi = new QMdiArea;
    mdi->setMinimumSize(360, 200);
    auto* a = mdi->addSubWindow(new QLabel(QStringLiteral("Active sub-window")));
    a->setWindowTitle(QStringLiteral("Active"));
    a->setGeometry(10, 10, 220, 100);
    auto* b = mdi->addSubWindow(new QLabel(QStringLiteral("Inactive")));
    b->setWindowTitle(QStringLiteral("Inactive window"));
    b->setGeometry(120, 90, 220, 100);
    // Activated last, since the active window is also raised: it then covers the shared patch.
    mdi->setActiveSubWindow(a);
    return mdi;
}

// Fills the given menu and returns the same pointer, so the call can wrap addMenu(). The order of
// the entries matters: main() highlights the one at index 1, "Checked item".
QMenu* fillMenu(QMenu* menu)
{
    menu->addAction(QStringLiteral("&Open"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    auto* check = menu->addAction(QStringLiteral("Checked item"));
    check->setCheckable(true);
    check->setChecked(true);
    // An action group is exclusive by default, so checking one of its actions unchecks the other.
    // It is a child of the menu and goes away with it.
    auto* group = new QActionGroup(menu);
    for (const char* name : {"Exclusive A", "Exclusive B"}) {
        auto* a = menu->addAction(QString::fromLatin1(name));
        a->setCheckable(true);
        group->addAction(a);
    }
    group->actions().first()->setChecked(true);
    menu->addSeparator();
    // addMenu() with a title creates the submenu as a child of this menu, which is how main()
    // finds it with findChild().
    auto* sub = menu->addMenu(QStringLiteral("Submenu"));
    sub->addAction(QStringLiteral("Inner"));
    menu->addAction(QStringLiteral("Disabled"))->setEnabled(false);
    return menu;
}

} // namespace

// The number that "--page text" is turned into; "--page 3" therefore opens the same page.
constexpr int TextPage = 3;

int main(int argc, char** argv)
{
    // The attribute and the style are set before the application object exists, as Qt advises for
    // styles. QApplication owns the style from then on.
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication::setStyle(new NimbralStyle);
    QApplication app(argc, argv);

    // -1 means that no theme was asked for and the palette is left alone.
    int theme = -1;
    int page = 1;
    bool openMenu = false;
    QString grabFile;
    const QStringList args = app.arguments();
    // Starts at 1 to skip the program name. An option with a value consumes the next argument
    // through ++i, so that value is not read as an option itself. Unknown arguments, and a value
    // option that comes last with nothing after it, are ignored.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--theme") && i + 1 < args.size())
            theme = args[++i].toInt();
        else if (args[i] == QLatin1String("--page") && i + 1 < args.size()) {
            ++i;
            page = args[i] == QLatin1String("text") ? TextPage : args[i].toInt();
        } else if (args[i] == QLatin1String("--menu"))
            openMenu = true;
        else if (args[i] == QLatin1String("--grab") && i + 1 < args.size())
            grabFile = args[++i];
    }
    // Runs before any widget is made, so the widgets start out with the theme's palette. Numbers
    // outside 0 to 3 change nothing.
    if (theme >= 0 && theme <= 3) {
        const MoxAppTheme::ThemeColors colors = MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType(theme));
        MoxAppTheme::setGlobalThemeColors(colors);
        QApplication::setPalette(MoxAppTheme::themeColorsToPalette(colors));
    }

    // Made before the window and freed after it: the text views hold documents.
    std::unique_ptr<GalleryText::Globals> textGlobals;
    if (page == TextPage)
        textGlobals.reset(new GalleryText::Globals);
    // Declared after textGlobals and therefore destroyed before it, since locals go in reverse
    // order. The window owns every widget added below.
    QMainWindow win;
    win.setWindowTitle(QStringLiteral("Style gallery"));
    auto* bar = win.menuBar();
    QMenu* fileMenu = fillMenu(bar->addMenu(QStringLiteral("&File")));
    bar->addMenu(QStringLiteral("&Edit"))->addAction(QStringLiteral("Copy"));
    bar->addMenu(QStringLiteral("&Help"));

    auto* tools = win.addToolBar(QStringLiteral("Tools"));
    tools->addAction(QStringLiteral("Back"));
    tools->addAction(QStringLiteral("Forward"));
    tools->addSeparator();
    auto* toggle = tools->addAction(QStringLiteral("Toggle"));
    toggle->setCheckable(true);
    toggle->setChecked(true);
    auto* drop = new QToolButton;
    drop->setText(QStringLiteral("Drop"));
    // MenuButtonPopup splits the button: the arrow part opens the menu, the rest is an ordinary
    // click.
    drop->setPopupMode(QToolButton::MenuButtonPopup);
    drop->setMenu(new QMenu(drop));
    drop->menu()->addAction(QStringLiteral("Choice"));
    tools->addWidget(drop);

    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    // Page 2 and the text page have their own branches; any other number, including the 0 that
    // toInt() gives for a word, ends in the first page, the only one with a dock.
    if (page == TextPage) {
        grid->addWidget(GalleryText::page(), 0, 0);
    } else if (page == 2) {
        grid->addWidget(complexBox(), 0, 0, 2, 1);
        grid->addWidget(mdiBox(), 0, 1);
    } else {
        grid->addWidget(buttonsBox(), 0, 0);
        grid->addWidget(tabsAndTable(), 0, 1, 2, 1);
        grid->addWidget(progressBox(), 1, 0);
        auto* dock = new QDockWidget(QStringLiteral("Dock"));
        dock->setWidget(new QLabel(QStringLiteral("Dock contents")));
        win.addDockWidget(Qt::RightDockWidgetArea, dock);
    }
    win.setCentralWidget(central);
    win.statusBar()->showMessage(QStringLiteral("Status bar with size grip"));
    win.statusBar()->setSizeGripEnabled(true);
    win.move(0, 0);
    win.resize(page == 2 ? 900 : 960, 560);
    win.show();

    // The timers start counting here but fire only inside app.exec(), in order of their delays:
    // the menu opens at 300 ms, its second entry is highlighted at 600 ms and the picture is taken
    // at 1000 ms. Keep that order when changing a delay. The lambdas may capture by reference
    // because main() does not leave exec() before they are done.
    if (openMenu) {
        QTimer::singleShot(300, [&] { bar->setActiveAction(fileMenu->menuAction()); });
        QTimer::singleShot(600, [&] {
            if (QMenu* sub = fileMenu->findChild<QMenu*>()) {
                Q_UNUSED(sub)
                fileMenu->setActiveAction(fileMenu->actions().at(1));
            }
        });
    }
    if (!grabFile.isEmpty()) {
        QTimer::singleShot(1000, [&] {
            // The image format follows the file's suffix. grab() renders the window and its child
            // widgets; an open menu is a window of its own and is not in the picture.
            win.grab().save(grabFile);
            app.quit();
        });
    }
    return app.exec();
}
