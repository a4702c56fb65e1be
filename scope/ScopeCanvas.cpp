#include "ScopeCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

void ScopeCanvas::paintEvent(QPaintEvent *) {
  if (picture_ == nullptr) return;
  QPainter painter(this);
  painter.drawImage(0, 0, *picture_);
}

void ScopeCanvas::wheelEvent(QWheelEvent *event) { emit Wheeled(event->position().toPoint(), event->angleDelta().y(), event->modifiers()); }

void ScopeCanvas::mousePressEvent(QMouseEvent *event) { emit Pressed(event->position().toPoint()); }

void ScopeCanvas::mouseMoveEvent(QMouseEvent *event) { emit Moved(event->position().toPoint()); }
