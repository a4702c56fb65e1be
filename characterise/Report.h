// report.pdf: a first page like a datasheet's table of electrical characteristics, then
// a page for each plot with its points; and each plot as a PNG beside it. Drawn with
// QtGui alone (QPainter, QPdfWriter): a QGuiApplication must exist.
#ifndef CHARACTERISE_REPORT_H
#define CHARACTERISE_REPORT_H

#include <string>
#include <vector>

#include "Reference.h"
#include "Results.h"

namespace bench {

// Writes dir/report.pdf and dir/PLOT.png, a reference's curves and figures beside this
// run's where there is one; false, with error, when a file cannot be written.
bool WriteReport(const std::string &dir, const Run &run, const std::vector<StepResult> &steps, const std::vector<Checked> &checked,
                 const Reference *reference, std::string &error);

} // namespace bench

#endif
