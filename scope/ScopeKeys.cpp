// The window's keys: one table that both handles them and writes the F1 help.
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ScopeWindow.h"
#include "SpectrumChoices.h"

namespace {

// The spectrum's size doubled (step 1) or halved (-1), from the one in use when automatic.
int NextSize(int size, int used, int step) {
  const int from = size > 0 ? size : std::max(used, dsp::kSmallestSize);
  return std::clamp(step > 0 ? from * 2 : from / 2, dsp::kSmallestSize, dsp::kLargestSize);
}

} // namespace

std::function<void()> ScopeWindow::ThenRedraw(std::function<void()> change) {
  return [this, change = std::move(change)] {
    change();
    Redraw();
  };
}

// Moving the view in time and codes, the cursors.
std::vector<ScopeWindow::Key> ScopeWindow::ViewKeys() {
  const auto length = [this] { return view_.Length(); };
  const auto middle = [this] { return (view_.from + view_.to) / 2; };
  const auto seconds = [this] { return follower_.Shown().Seconds(); };
  using enum Key::Shift;
  return {
      {{Qt::Key_Plus, Qt::Key_Equal}, kAny, "+ -", "zoom in, out", [=, this] { ZoomAround(middle(), 0.5); }},
      {{Qt::Key_Minus}, kAny, {}, {}, [=, this] { ZoomAround(middle(), 2); }},
      {{Qt::Key_Left}, kAny, "Left Right", "pan", [=, this] { Show(view_.from - length() / 10, view_.to - length() / 10); }},
      {{Qt::Key_Right}, kAny, {}, {}, [=, this] { Show(view_.from + length() / 10, view_.to + length() / 10); }},
      {{Qt::Key_Home}, kAny, "Home End", "start, end", [=, this] { Show(0, length()); }},
      {{Qt::Key_End}, kAny, {}, {}, [=, this] { Show(seconds() - length(), seconds()); }},
      {{Qt::Key_F}, kAny, "F", "fit all", [=, this] { Show(0, seconds()); }},
      {{Qt::Key_A}, kAny, "A", "codes to fit what is measured", [this] { AutoScale(); }},
      {{Qt::Key_0}, kAny, "0", "all codes (floats: full scale)", [this] { ShowCodes(view_.format.Lowest(), view_.format.Highest()); }},
      {{Qt::Key_C}, kAny, "C", "the file's next channel", [this] { NextChannel(); }},
      {{Qt::Key_V}, kAny, "V", "codes, signed samples, fractions of full scale, dBFS, volts",
       ThenRedraw([this] { view_.axis = scope::NextAxis(view_.axis, view_.format); })},
      {{Qt::Key_1}, kAny, "1 2", "cursor A, B at the pointer", [this] { PlaceCursor(view_.cursorA); }},
      {{Qt::Key_2}, kAny, {}, {}, [this] { PlaceCursor(view_.cursorB); }},
      {{Qt::Key_Escape}, kAny, "Esc", "no cursors, no marker", ThenRedraw([this] { view_.cursorA = view_.cursorB = view_.markerHz = NAN; })},
  };
}

// The spectrum and its settings, markers and reference; the spectrogram's band and levels.
std::vector<ScopeWindow::Key> ScopeWindow::SpectrumKeys() {
  using enum Key::Shift;
  return {
      {{Qt::Key_S}, kAny, "S", "the spectrum of what is measured, or the spectrogram", ThenRedraw([this] { view_.spectrum = !view_.spectrum; })},
      {{Qt::Key_W}, kAny, "W", "spectrum: the next window",
       [this] { ChangeAnalysis([](dsp::SpectrumSettings &s) { s.window = scope::Next(scope::WindowChoices(), s.window, 1); }); }},
      {{Qt::Key_Z}, kWithout, "Z Shift+Z", "spectrum: larger, smaller size",
       [this] { ChangeAnalysis([used = analyses_.Last().spectrum.settings.size](dsp::SpectrumSettings &s) { s.size = NextSize(s.size, used, 1); }); }},
      {{Qt::Key_Z}, kWith, {}, {},
       [this] { ChangeAnalysis([used = analyses_.Last().spectrum.settings.size](dsp::SpectrumSettings &s) { s.size = NextSize(s.size, used, -1); }); }},
      {{Qt::Key_G}, kAny, "G", "spectrum: how many segments are averaged",
       [this] { ChangeAnalysis([](dsp::SpectrumSettings &s) { s.averages = scope::Next(scope::AverageChoices(), s.averages, 1); }); }},
      {{Qt::Key_B}, kAny, "B", "spectrum: the band measured (whole, audio, the spectrogram's)", [this] {
         const auto bands = scope::BandChoices(scope::TopHz(follower_.Shown(), view_));
         ChangeAnalysis([&](dsp::SpectrumSettings &s) {
           const scope::Band next = scope::Next(bands, scope::Band{s.bandLow, s.bandHigh}, 1);
           s.bandLow = next.low;
           s.bandHigh = next.high;
         });
       }},
      {{Qt::Key_M}, kAny, "M", "spectrum: max-hold, or averaged", ThenRedraw([this] { view_.maxHold = !view_.maxHold; })},
      {{Qt::Key_Period}, kAny, ". ,", "spectrum: the marker to the next peak up, down", [this] { MoveMarker(+1); }},
      {{Qt::Key_Comma}, kAny, {}, {}, [this] { MoveMarker(-1); }},
      {{Qt::Key_D}, kWithout, "D Shift+D", "spectrum: the delta marker there, none", [this] { PlaceDelta(); }},
      {{Qt::Key_D}, kWith, {}, {}, ThenRedraw([this] { view_.deltaHz = view_.deltaDb = NAN; })},
      {{Qt::Key_R}, kWithout, "R Shift+R", "spectrum: keep it as the reference, none", ThenRedraw([this] { reference_.Keep(analyses_.Last()); })},
      {{Qt::Key_R}, kWith, {}, {}, ThenRedraw([this] { reference_.Drop(); })},
      {{Qt::Key_PageDown}, kAny, "PgDn PgUp, shift+wheel", "narrow, widen the band", [this] { Band(0.5); }},
      {{Qt::Key_PageUp}, kAny, {}, {}, [this] { Band(2); }},
      {{Qt::Key_BracketLeft}, kAny, "[ ]", "darkest level 10 dB down, up", [this] { MoveLevels(-10, 0); }},
      {{Qt::Key_BracketRight}, kAny, {}, {}, [this] { MoveLevels(10, 0); }},
      {{Qt::Key_BraceLeft}, kAny, "{ }", "brightest level 10 dB down, up", [this] { MoveLevels(0, -10); }},
      {{Qt::Key_BraceRight}, kAny, {}, {}, [this] { MoveLevels(0, 10); }},
  };
}

// The trigger, the files of the series, the help.
std::vector<ScopeWindow::Key> ScopeWindow::TriggerAndFileKeys() {
  const auto length = [this] { return view_.Length(); };
  using enum Key::Shift;
  return {
      {{Qt::Key_T}, kAny, "T", "trigger on a rising, a falling edge, or off", [this] {
         const scope::Edge edge = trigger_.GetEdge();
         ChangeTrigger(edge == scope::Edge::kOff ? scope::Edge::kRising : edge == scope::Edge::kRising ? scope::Edge::kFalling : scope::Edge::kOff,
                       trigger_.Level(), trigger_.HoldOff());
       }},
      {{Qt::Key_L}, kAny, "L", "trigger level at the pointer", [this] {
         if (!pointer_) return;
         const double code = scope::Geometry(scope::Layout::For(image_.size()).waveform, view_).CodeOfY(pointer_->y());
         ChangeTrigger(trigger_.GetEdge(), std::clamp(std::floor(code) + 0.5, 0.5, 65534.5), trigger_.HoldOff());
       }},
      {{Qt::Key_H}, kWithout, "H Shift+H", "hold-off of the view's length, none",
       [=, this] { ChangeTrigger(trigger_.GetEdge(), trigger_.Level(), length() * 0.99); }},
      {{Qt::Key_H}, kWith, {}, {}, [this] { ChangeTrigger(trigger_.GetEdge(), trigger_.Level(), 0); }},
      {{Qt::Key_N}, kAny, "N P", "next, previous file of the series", [this] { Browse(+1); }},
      {{Qt::Key_P}, kAny, {}, {}, [this] { Browse(-1); }},
      {{Qt::Key_Question}, kAny, "F1 ?", "these keys", [this] { ShowKeys(); }},
  };
}

std::vector<ScopeWindow::Key> ScopeWindow::KeyTable() {
  std::vector<Key> keys = ViewKeys();
  for (auto &&more : {SpectrumKeys(), TriggerAndFileKeys()}) keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

void ScopeWindow::keyPressEvent(QKeyEvent *event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  for (const Key &key : keys_) {
    const bool shiftFits = key.shift == Key::kAny || (key.shift == Key::kWith) == shift;
    if (shiftFits && std::find(key.keys.begin(), key.keys.end(), event->key()) != key.keys.end()) return key.act();
  }
  QWidget::keyPressEvent(event);
}

void ScopeWindow::ShowKeys() {
  QString text = QStringLiteral(
      "wheel: zoom in time around the pointer\n"
      "ctrl+wheel: zoom in codes around the pointer\n"
      "drag: pan; in the overview, move the view there\n");
  for (const Key &key : keys_)
    if (!key.help.isEmpty()) text += key.label + QStringLiteral(": ") + key.help + '\n';
  text += QStringLiteral("Follow: the newest samples or trigger, at the view's length\n");
  // The menus' shortcuts, as the menus name them.
  for (const QAction *menu : findChild<QMenuBar *>()->actions())
    for (const QAction *action : menu->menu() ? menu->menu()->actions() : QList<QAction *>{})
      if (!action->shortcut().isEmpty())
        text += action->shortcut().toString() + QStringLiteral(": ") + action->text().remove('&').remove(QStringLiteral("...")) + '\n';
  QMessageBox::information(this, QStringLiteral("Frelisk scope: keys and mouse"), text.trimmed());
}
