#pragma once

#include <QtWidgets/QFrame>

class QLabel;

// A framed area with a centred label into which the user drops a file. The
// owner handles the drag events and calls setShiny while a drag it accepts is
// over the area.
class MoxDropZone : public QFrame {
public:
    enum BoxStyle {
        LineEditBox = 0, // sunken panel with a dashed drop outline
        TabFrameBox = 1, // tab-widget frame, filled with the highlight while shiny
    };

    explicit MoxDropZone(QWidget* parent);
    ~MoxDropZone() override;

    QString text() const;
    void setText(const QString& text);
    bool isShiny() const { return m_shiny; }
    void setShiny(bool shiny);
    BoxStyle boxStyle() const { return m_boxStyle; }
    void setBoxStyle(BoxStyle style);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
    BoxStyle m_boxStyle = LineEditBox;
    bool m_shiny = false;
};
