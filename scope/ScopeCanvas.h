// The widget the view is drawn on: it shows the window's picture and hands each of its
// mouse events to the window as a signal, one small handler each.
#ifndef SCOPE_SCOPECANVAS_H
#define SCOPE_SCOPECANVAS_H

#include <QImage>
#include <QPoint>
#include <QWidget>

class ScopeCanvas : public QWidget {
  Q_OBJECT

public:
  using QWidget::QWidget;
  // What is painted: the picture, kept by the caller, drawn at the top left.
  void Show(const QImage *picture) {
    picture_ = picture;
    update();
  }

signals:
  void Resized();
  void Left();
  void Wheeled(QPoint at, int eighthsOfADegree, Qt::KeyboardModifiers modifiers);
  void Pressed(QPoint at);
  void Moved(QPoint at);
  void Released();

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *) override { emit Resized(); }
  void leaveEvent(QEvent *) override { emit Left(); }
  void wheelEvent(QWheelEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *) override { emit Released(); }

private:
  const QImage *picture_ = nullptr;
};

#endif
