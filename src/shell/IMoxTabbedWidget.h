#pragma once

#include "shell/MoxNavLoc.h"

#include <QtCore/QFlags>
#include <QtCore/QLatin1String>
#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtGui/QIcon>

class QAction;
class QPaintEvent;
class QToolBar;
class QWidget;

enum class MoxTabbedDataChangeFlag : unsigned {
    Text = 1,
    Icon = 2,
    Badge = 4,
    NavLoc = 8,
};
Q_DECLARE_FLAGS(MoxTabbedDataChangeFlags, MoxTabbedDataChangeFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(MoxTabbedDataChangeFlags)
Q_DECLARE_METATYPE(MoxTabbedDataChangeFlags)

// A value kept for a page across navigations. The key refers to static
// characters and is never copied.
struct MoxTabVarEntry {
    QLatin1String key;
    QVariant value;
};
using MoxTabVarList = QVector<MoxTabVarEntry>;

struct MoxTabStorageCtorParams {
    MoxTabVarList* list = nullptr;
};

// Handed from one page of a tab to the next; a take removes the value.
class MoxTabBatonLoad {
public:
    explicit MoxTabBatonLoad(const MoxTabStorageCtorParams& p) : list(p.list) {}
    QVariant take(QLatin1String key);

private:
    MoxTabVarList* list;
};

class MoxTabBatonStore {
public:
    explicit MoxTabBatonStore(const MoxTabStorageCtorParams& p) : list(p.list) {}
    void put(QLatin1String key, const QVariant& value);

private:
    MoxTabVarList* list;
};

// Kept with one step of a tab's history; reads leave the value in place.
class MoxTabPlantLoad {
public:
    explicit MoxTabPlantLoad(const MoxTabStorageCtorParams& p) : list(p.list) {}
    QVariant get(QLatin1String key) const;

private:
    MoxTabVarList* list;
};

class MoxTabPlantStore {
public:
    explicit MoxTabPlantStore(const MoxTabStorageCtorParams& p) : list(p.list) {}
    void put(QLatin1String key, const QVariant& value);

private:
    MoxTabVarList* list;
};

struct MoxTabNavBeginOpts {
    MoxTabPlantLoad plant;
    MoxTabBatonLoad baton;
};

struct MoxTabNavUpdateOpts {
    MoxTabPlantStore plantStore;
    MoxTabPlantLoad plantLoad;
};

struct MoxTabNavEndOpts {
    MoxTabPlantStore plant;
    MoxTabBatonStore baton;
};

namespace MoxTabNavStorageNames {
extern const QLatin1String inputText;
extern const QLatin1String inputCursorPosition;
}

class QPlainTextEdit;

// Unsent input handed from one page to the next as plain text and cursor.
namespace MoxTabInputBaton {
// Puts the edit's text and cursor position, when it holds any text.
void put(MoxTabBatonStore& baton, const QPlainTextEdit* edit);
struct Taken {
    QString text;
    int position = -1; // -1: none was handed
};
Taken take(MoxTabBatonLoad& baton);
// Sets a non-empty text with the cursor at the position (clamped), or at
// the end without one; an empty text changes nothing.
void restore(QPlainTextEdit* edit, const Taken& taken);
}

// The contract of every tab page. Pages also declare the signals
// tabDataChanged(const MoxTabbedDataChangeFlags&) and tabStatusUpdated(const QRect&).
class IMoxTabbedWidget {
public:
    virtual ~IMoxTabbedWidget();

    virtual QString tabText() = 0;
    virtual QIcon tabIcon() = 0;
    // Unread count times 2, plus 1 when the count is only a lower bound; 0 is no badge.
    virtual int tabBadge() { return 0; }
    virtual QVector<QAction*> tabMenuBarActions() { return {}; }
    virtual MoxNavLoc tabNavLoc() const = 0;
    virtual bool tabAcceptsNavLoc(const MoxNavLoc&) const { return false; }
    virtual void tabNavBegin(const MoxNavLoc&, MoxTabNavBeginOpts&) {}
    virtual void tabNavUpdate(const MoxNavLoc&, MoxTabNavUpdateOpts&) {}
    virtual void tabNavEnd(MoxTabNavEndOpts&) {}
    virtual void tabSetStatusIsVisible(bool) {}
    virtual void tabPaintStatus(QWidget*, QPaintEvent*) {}
    virtual void tabAddToolBarItems(QToolBar*) {}
};

#define IMoxTabbedWidget_iid "Moxtrel.IMoxTabbedWidget"
Q_DECLARE_INTERFACE(IMoxTabbedWidget, IMoxTabbedWidget_iid)

namespace MoxTabs {
// The page's interface, or null when the widget is not a tab page.
inline IMoxTabbedWidget* tabbedOf(QObject* o)
{
    return o ? static_cast<IMoxTabbedWidget*>(o->qt_metacast(IMoxTabbedWidget_iid)) : nullptr;
}
}
