#include "sidebar/MoxOwnUserStatusButton.h"

MoxOwnUserStatusButton::MoxOwnUserStatusButton(QWidget* parent) : QWidget(parent) {}

MoxOwnUserStatusButton::~MoxOwnUserStatusButton() = default;
