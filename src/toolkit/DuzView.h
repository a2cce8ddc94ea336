#pragma once

#include <QtCore/QList>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

// Hands out one widget per item and takes back the ones the view drops.
// The same item must map to the same widget object while it is in use.
class DuzSource {
public:
    virtual ~DuzSource();
    virtual QWidget* earlier(QWidget* w) = 0;
    virtual QWidget* later(QWidget* w) = 0;
    // The view no longer shows w and has already cleared its parent.
    virtual void released(QWidget* w) = 0;
};

struct DuzViewItem {
    QWidget* widget = nullptr;
    int offset = 0;
    int height = 0;
};

// A vertical window of real item widgets around a pivot; only the widgets
// that overlap the view are its children.
class DuzView : public QWidget {
    Q_OBJECT
public:
    DuzView(DuzSource* source, QWidget* parent = nullptr);
    ~DuzView() override;

    QWidget* origin() const;
    int offset() const;
    int count() const;
    DuzViewItem itemAt(int n) const;
    void items(QVector<DuzViewItem>& out) const;

    void adaptOffset(QWidget* pivot, int offset);
    void adaptPivot(QWidget* pivot, double viewFraction, double pivotFraction);
    void clear();

    Q_INVOKABLE void allowLayouts();

signals:
    void layoutChanged();

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    int takeIn(QWidget* w, const QList<QWidget*>& old, int width);
    void emitLayoutChanged();

    DuzSource* m_source;
    QList<QWidget*> m_widgets;
    QList<int> m_offsets;
    QList<int> m_heights;
    qint32 m_layoutGate = 0;
    qint32 m_deferredLayouts = 0;
    qint64 m_lastLayoutMs = 0;
};
