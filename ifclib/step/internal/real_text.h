#pragma once
// Reals as a STEP writer writes them.

#include <string>

namespace ifclib::step {

// The shortest text that reads back to the same double, in STEP form: always with a decimal
// point and an upper-case exponent ("1.", "0.5", "-2.25", "1.E-05", "1.5E+20"). Independent of
// the locale. Non-finite values (which no valid file holds) come out as base::formatShortest
// writes them.
[[nodiscard]] std::string formatReal(double value);

} // namespace ifclib::step
