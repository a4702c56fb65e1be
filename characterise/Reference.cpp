/*
 * Turns an earlier run's JSON back into the structures a fresh run holds, so that the two can be
 * drawn alike. ReadReference refuses a bad file in stages, each with its own one-line error,
 * before it converts anything; StepOf then builds each step from NamedOf, ValueOf and Numbers.
 * Past those checks nothing fails: a missing or mistyped field becomes an empty string, a NaN or
 * another default.
 */
#include "Reference.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "Results.h"

namespace bench {

namespace {

// A figure as results.json holds it: a number, true or false, a word, or null and why.
Value ValueOf(const QJsonValue &v, const QJsonValue &why) {
  // The type of the JSON value picks the kind of figure. What is left, null above all, becomes an
  // unmeasured one with its reason.
  if (v.isDouble()) return Value::Of(v.toDouble());
  if (v.isBool()) return Value::Yes(v.toBool());
  if (v.isString()) return Value::Word(v.toString().toStdString());
  return Value::None(why.isString() ? why.toString().toStdString() : "not measured");
}

// Both objects are looked up by the same key; a figure without a reason gets "not measured".
// QJsonObject iterates in key order, so the figures come sorted by key.
Named NamedOf(const QJsonObject &values, const QJsonObject &why) {
  Named named;
  for (auto i = values.begin(); i != values.end(); ++i) named.push_back({i.key().toStdString(), ValueOf(i.value(), why[i.key()])});
  return named;
}

// A null keeps its place as NaN, so that x and y still pair up by index and the curve breaks
// there.
std::vector<double> Numbers(const QJsonArray &list) {
  std::vector<double> numbers;
  for (const QJsonValue &v : list) numbers.push_back(v.isDouble() ? v.toDouble() : NAN);
  return numbers;
}

StepResult StepOf(const QString &name, const QJsonObject &s) {
  StepResult r;
  r.name = name.toStdString();
  r.what = s["what"].toString().toStdString();
  r.skipped = s["not_measurable"].toString().toStdString();
  // A step that does not say counts as complete.
  r.complete = s["complete"].toBool(true);
  r.figures = NamedOf(s["figures"].toObject(), s["not_measured"].toObject());
  for (const QJsonValue &p : s["points"].toArray()) r.points.push_back(NamedOf(p.toObject(), {}));
  for (const QJsonValue &l : s["levels"].toArray()) r.levels.push_back({l["name"].toString().toStdString(), l["dbfs"].toDouble(NAN)});
  for (const QJsonValue &p : s["plots"].toArray()) {
    Plot plot;
    plot.file = p["file"].toString().toStdString();
    plot.title = p["title"].toString().toStdString();
    for (const QJsonValue &c : p["series"].toArray())
      plot.series.push_back({c["label"].toString().toStdString(), Numbers(c["x"].toArray()), Numbers(c["y"].toArray())});
    r.plots.push_back(plot);
  }
  // latency_s decides whether there is a timing at all; without the other two, the drift is NaN
  // and the plays 0.
  if (s["latency_s"].isDouble()) r.timing = Timing{s["latency_s"].toDouble(), s["clock_ppm"].toDouble(NAN), s["plays"].toInt()};
  return r;
}

} // namespace

// The pointer is into steps: it holds only while this Reference lives and steps is not changed.
// Null when no step has the name.
const StepResult *Reference::Step(const std::string &name) const {
  for (const StepResult &s : steps)
    if (s.name == name) return &s;
  return nullptr;
}

std::string Who(const std::string &board, const std::string &model, const std::string &digitiser, const std::string &date) {
  std::string who = board;
  if (!model.empty()) who += ", analog model " + model;
  // Only what stands before the first semicolon is kept: "A; B" gives "A". Without one, find
  // returns npos and the whole string stays.
  const std::string recorded = digitiser.substr(0, digitiser.find(';'));
  if (!recorded.empty() && recorded.find("simulated board") == std::string::npos) who += ", " + recorded;
  return who + ", " + date;
}

std::optional<Reference> ReadReference(const std::string &path, std::string &error) {
  const std::string where = "--reference " + path + ": ";
  // A FIFO or a device would be read without end, and waited on past Ctrl+C.
  if (const QFileInfo info(QString::fromStdString(path)); info.exists() && !info.isFile()) {
    error = where + "cannot be read (not a regular file)";
    return std::nullopt;
  }
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    error = where + "cannot be read (" + file.errorString().toStdString() + ")";
    return std::nullopt;
  }
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parsed);
  if (parsed.error != QJsonParseError::NoError) {
    error = where + "not JSON (" + parsed.errorString().toStdString() + " at byte " + std::to_string(parsed.offset) + ")";
    return std::nullopt;
  }
  // A document that is an array gives an empty object here, which the next check refuses.
  const QJsonObject json = document.object();
  if (!json["steps"].isObject() || !json["board"].isString()) {
    error = where + "not a frelisk-bench results.json (no board and steps)";
    return std::nullopt;
  }
  // A missing or fractional format reads as 0.
  if (json["results_format"].toInt(0) != kResultsFormat) {
    error = where + "written by frelisk-bench " + json["version"].toString("?").toStdString() + " in another layout (" +
            (json["results_format"].isDouble() ? "format " + std::to_string(json["results_format"].toInt()) : std::string("no results_format")) +
            "; this frelisk-bench reads format " + std::to_string(kResultsFormat) + ")";
    return std::nullopt;
  }
  Reference r;
  r.path = path;
  r.who = Who(json["board"].toString().toStdString(), json["analog_model"].toString().toStdString(), json["digitiser"].toString().toStdString(),
              json["date"].toString().toStdString());
  if (json["full_scale_volts"].isDouble()) r.fullScale = json["full_scale_volts"].toDouble();
  const QJsonObject steps = json["steps"].toObject();
  for (auto i = steps.begin(); i != steps.end(); ++i) r.steps.push_back(StepOf(i.key(), i.value().toObject()));
  return r;
}

} // namespace bench
