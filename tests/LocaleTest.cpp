// Run with a German locale in the environment: the labels follow its separator.
#include <QLabel>
#include <QSlider>
#include <gtest/gtest.h>

#include "Locale.h"
#include "MainUnit.h"
#include "RecordingQuorvel.h"

TEST(GermanLocale, FrequencyLabelsUseTheDecimalComma) {
  ASSERT_EQ(platform::DecimalSeparator(), ",");
  recording::Reset();
  TForm1 form;
  form.findChild<QSlider *>("StartFreqTrack")->setValue(1);
  EXPECT_EQ(form.findChild<QLabel *>("StartFreqLabel")->text(), "Starting Frequency: 29,1 Hz");
  EXPECT_EQ(form.findChild<QLabel *>("SampleRateLabel")->text(), "Sample Rate: 44100 Hz");
}
