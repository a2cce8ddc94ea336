#pragma once

#include <QtWidgets/QTextEdit>

// A text edit that leaves wheel turns to its parents, so the surrounding log
// scrolls instead of the text.
class MoxNoScrollTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit MoxNoScrollTextEdit(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
