/*
 * Turns the shortest round-trip text into STEP form by splitting it at the exponent mark: 1e-05
 * gives the mantissa 1 and -05, joined as 1.E-05.
 */
#include "ifclib/step/internal/real_text.h"

#include <cmath>

#include "base/numtext.h"

namespace ifclib::step {

std::string formatReal(double value) {
  std::string text = base::formatShortest(value);
  if (!std::isfinite(value)) return text;
  const std::size_t e = text.find_first_of("eE");
  std::string mantissa = text.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa.push_back('.');
  if (e == std::string::npos) return mantissa;
  return mantissa + "E" + text.substr(e + 1);
}

} // namespace ifclib::step
