// The JSON writer against another parser (Qt's): any text read back as it went in, as far
// as JSON can hold it, and numbers to the digits written.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <string>

#include "Json.h"

namespace {

// The object parsed, failing the test when it is not valid JSON.
QJsonObject Parsed(const std::string &text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << text;
  EXPECT_TRUE(document.isObject()) << text;
  return document.object();
}

TEST(Json, EveryTextIsReadBackAsItWentIn) {
  std::string everyByte;  // every ASCII character, controls included
  for (int c = 1; c < 0x80; ++c) everyByte += static_cast<char>(c);
  const struct {
    std::string in, out;  // out: as read back, where it differs
  } cases[] = {
      {"plain", {}},
      {"", {}},
      {"a \"quoted\" \\ path\\to\\file.wav", {}},
      {"line\nbreak\r\ttab\b\f", {}},
      {std::string("nul\0inside", 10), {}},
      {everyByte, {}},
      {"\x1b[31mred\x1b[0m", {}},
      {"Grüße, 波形, \xF0\x9F\x8E\xB5", {}},                              // two, three and four bytes
      {"stray \xFF byte", "stray \xEF\xBF\xBD byte"},                      // not UTF-8 at all
      {"cut \xE6\xB3", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},                    // a sequence cut short
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},          // '/' in two bytes
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    cli::JsonObject object;
    object.String(c.in, c.in);  // as a name and as a value
    const QJsonObject parsed = Parsed(object.Text());
    const QString expected = QString::fromStdString(c.out.empty() ? c.in : c.out);
    ASSERT_EQ(parsed.size(), 1) << object.Text();
    EXPECT_EQ(parsed.begin().key(), expected) << object.Text();
    EXPECT_EQ(parsed.begin().value().toString(), expected) << object.Text();
  }
}

TEST(Json, NumbersKeepTenDigitsAndWhatIsNotFiniteIsNull) {
  cli::JsonObject object;
  object.Number("pi", M_PI).Number("tiny", -1.25e-300).Number("whole", 4410000).Number("inf", INFINITY).Number("-inf", -INFINITY).Number("nan", NAN);
  const QJsonObject parsed = Parsed(object.Text());
  EXPECT_EQ(parsed.value("pi").toDouble(), 3.141592654);
  EXPECT_EQ(parsed.value("tiny").toDouble(), -1.25e-300);
  EXPECT_EQ(parsed.value("whole").toDouble(), 4410000);
  for (const char *none : {"inf", "-inf", "nan"}) EXPECT_TRUE(parsed.value(none).isNull()) << none << " in " << object.Text();
}

TEST(Json, MembersKeepTheirOrderAndObjectsNest) {
  cli::JsonObject inner, outer;
  inner.String("unit", "Hz");
  outer.Number("z", 1).Number("a", 2).Object("inner", inner).String("last", "x");
  EXPECT_EQ(outer.Text(), R"({"z": 1, "a": 2, "inner": {"unit": "Hz"}, "last": "x"})");
  EXPECT_EQ(Parsed(outer.Text()).value("inner").toObject().value("unit").toString(), "Hz");
  EXPECT_EQ(cli::JsonObject().Text(), "{}");
}

} // namespace
