#pragma once

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtGui/QStandardItem>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QWidget>

class QAction;
class QTreeView;
class MoxAcctsAggModel;
class MoxAcctsAggItemDelegate;

// What a chat service plugs into the accounts tab: its rows, their painters,
// what a selection allows, its add-account actions, its detail pane and its
// account commands. The shell never names a service class.
namespace MoxAcct {

enum class ServiceType : int { Discord = 0, Slack = 1 };

class ServiceGroupItem : public QStandardItem {
public:
    ServiceGroupItem();
    int type() const override { return QStandardItem::UserType; }
};

class AcctItem : public QStandardItem {
public:
    explicit AcctItem(ServiceType serviceType);
    int type() const override { return QStandardItem::UserType + 1; }
    // Views repaint the row; call when what the painter shows has changed.
    void visualsChanged();

    const ServiceType serviceType;
};

// Captured once from the tree view when the delegate is made.
struct AcctDelegateStyle {
    QFont font;
    QPalette palette;
    int lineHeight = 0;
    Qt::LayoutDirection layoutDirection = Qt::LeftToRight;
};

struct AcctVisCreateParams {
    AcctItem* item;
    QTreeView* view;
    const AcctDelegateStyle* style;
};

struct AcctVisPaintOption {
    bool selected = false;
};

// Paints one account row. Made lazily per visible row and owned by the delegate.
class AcctVis {
public:
    explicit AcctVis(const AcctVisCreateParams& params);
    virtual ~AcctVis();
    virtual void paint(QPainter* p, const QRect& r, const AcctVisPaintOption& opt) = 0;

    AcctItem* item() const { return m_item; }
    QTreeView* view() const { return m_view; }
    const QFont& font() const { return m_style->font; }
    const QPalette& palette() const { return m_style->palette; }
    Qt::LayoutDirection layoutDirection() const { return m_style->layoutDirection; }
    int lineHeight() const { return m_style->lineHeight; }
    int horizontalSpace() const { return m_style->lineHeight / 3; }
    QRect lineRect(int n, const QRect& r) const;
    void requestRepaint();

private:
    AcctItem* m_item;
    QTreeView* m_view;
    const AcctDelegateStyle* m_style;
};

// Each field: 0 no selected account offers it, 1 it applies, 2 it is blocked.
struct SelectionCapabilities {
    int connect = 0;
    int disconnect = 0;
    int remove = 0;
    int enableAutoConnect = 0;
    int disableAutoConnect = 0;
};

class AcctsDetailWidget : public QWidget {
    Q_OBJECT
public:
    explicit AcctsDetailWidget(QWidget* parent = nullptr);
    ~AcctsDetailWidget() override;
    // Show this account of the service; null shows nothing and stops following it.
    virtual void setAcctItem(AcctItem* item) = 0;

protected:
    // The panes' common look: wide enough for three words of eight letters,
    // and a rounded band behind the button and the check box above the fields.
    QSize widenedSizeHint(QSize hint) const;
    void paintControlsBand(QPaintEvent* event, const QWidget* button, const QWidget* check);
};

class AcctsModelComponent : public QObject {
    Q_OBJECT
public:
    AcctsModelComponent(ServiceType serviceType, QObject* parent);
    ~AcctsModelComponent() override;

    // Operations 1 to 9 receive only this component's accounts, never none.
    virtual SelectionCapabilities selectionCapabilities(const QVector<AcctItem*>& items) = 0;
    virtual void itemActivated(AcctItem* item);
    virtual AcctsDetailWidget* createDetailWidget(QWidget* parent) = 0;
    virtual AcctVis* createVis(AcctItem* item, const AcctVisCreateParams& params) = 0;
    virtual QVector<QAction*> createAddAccountActions(QWidget* parent) const = 0;
    virtual void connectAccts(const QVector<AcctItem*>& items) = 0;
    virtual void disconnectAccts(const QVector<AcctItem*>& items) = 0;
    virtual void removeAccts(const QVector<AcctItem*>& items) = 0;
    virtual void setAcctsAutoConnect(const QVector<AcctItem*>& items, bool enabled) = 0;

    const ServiceType serviceType;
    // Created by the component; the model owns it once appended.
    ServiceGroupItem* groupItem = nullptr;

signals:
    void selectionCapabilitiesChanged();
};

// The component registry: a service's plug-in registers its factory once its
// globals exist and clears it (null) before destroying them.
using ComponentFactory = AcctsModelComponent* (*)(QObject* parent);
void setComponentFactory(ServiceType type, ComponentFactory factory);
ComponentFactory componentFactory(ServiceType type);
}

// Stands in for a service whose plug-in has not registered: its group row and nothing else.
class MoxAcctPlaceholderComponent : public MoxAcct::AcctsModelComponent {
    Q_OBJECT
public:
    MoxAcctPlaceholderComponent(MoxAcct::ServiceType serviceType, QObject* parent);
    ~MoxAcctPlaceholderComponent() override;

    MoxAcct::SelectionCapabilities selectionCapabilities(const QVector<MoxAcct::AcctItem*>& items) override;
    MoxAcct::AcctsDetailWidget* createDetailWidget(QWidget* parent) override;
    MoxAcct::AcctVis* createVis(MoxAcct::AcctItem* item, const MoxAcct::AcctVisCreateParams& params) override;
    QVector<QAction*> createAddAccountActions(QWidget* parent) const override;
    void connectAccts(const QVector<MoxAcct::AcctItem*>& items) override;
    void disconnectAccts(const QVector<MoxAcct::AcctItem*>& items) override;
    void removeAccts(const QVector<MoxAcct::AcctItem*>& items) override;
    void setAcctsAutoConnect(const QVector<MoxAcct::AcctItem*>& items, bool enabled) override;
};

// Both services' accounts: Discord's group row first, Slack's second.
class MoxAcctsAggModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit MoxAcctsAggModel(QObject* parent);
    ~MoxAcctsAggModel() override;

    QVector<MoxAcct::AcctsModelComponent*> components() const { return comps; }
    void addComponent(MoxAcct::AcctsModelComponent* component);
    void removeComponent(MoxAcct::AcctsModelComponent* component);

private:
    QVector<MoxAcct::AcctsModelComponent*> comps;
};

namespace MoxAcctsAggItemDelegateImpl {
class FallbackVis;
}

// Paints the accounts tree: service rows from their roles, account rows
// through per-row painters that live only while their rows are on screen.
class MoxAcctsAggItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MoxAcctsAggItemDelegate(QTreeView* view);
    ~MoxAcctsAggItemDelegate() override;

    void setModel(MoxAcctsAggModel* model);
    void requestRepaintItem(QStandardItem* item);
    int cachedPainterCount() const { return cache.size(); }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

public slots:
    void model_destroyed();
    void model_modelAboutToBeReset();
    void model_rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);

protected:
    void timerEvent(QTimerEvent* event) override;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    MoxAcct::AcctVis* visFor(MoxAcct::AcctItem* item) const;
    void paintServiceRow(QPainter* p, const QStyleOptionViewItem& option, QStandardItem* item, const QModelIndex& index,
        const QRect& r) const;
    void clearCache();

    QTreeView* view;
    QPointer<MoxAcctsAggModel> model;
    MoxAcct::AcctDelegateStyle style;
    mutable QVector<MoxAcct::AcctVis*> cache;
    mutable QBasicTimer pruneTimer;
};
