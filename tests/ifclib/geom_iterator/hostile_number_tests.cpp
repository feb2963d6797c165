// Numbers too large to follow, in the parameters of curves and surfaces: one such number in a real
// file used to hang a load for good (a trim of 1E308 on a bar's bend, a knot of -1E308 on an
// advanced Brep's surface). The fixtures here and the mutants of real samples must all come back
// within a bounded time; an item that cannot be followed fails with a reason.
//
// A conversion that does not come back cannot be stopped: the run then reports which one hung and
// ends the test program, so that an unfixed build fails instead of hanging the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/ifc_log.h"
#include "iterator_test_util.h"

namespace {

using namespace itertest;
using Clock = std::chrono::steady_clock;

// Far beyond what any of these conversions takes (milliseconds; a second for the largest
// mutated sample), so only a conversion that never ends runs into it.
constexpr auto kHangLimit = std::chrono::seconds(30);

[[noreturn]] void reportHangAndEnd(const std::string& what) {
  std::fprintf(stderr, "HANG: %s did not finish within %lld s; ending the test program\n", what.c_str(),
               static_cast<long long>(kHangLimit.count()));
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(1);
}

// Runs `jobs[i]` for every i on `threads` threads of its own, and ends the test program when one
// job runs past kHangLimit (its thread cannot be stopped). describe(i) names job i.
void runBounded(std::size_t count, int threads, const std::function<void(std::size_t)>& job,
                const std::function<std::string(std::size_t)>& describe) {
  struct Worker {
    std::atomic<std::size_t> current{SIZE_MAX};
    std::atomic<Clock::rep> startedAt{0};
    std::atomic<bool> finished{false};
  };
  std::atomic<std::size_t> next{0};
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    Worker& w = *workers.emplace_back(std::make_unique<Worker>());
    pool.emplace_back([&w, &next, count, &job] {
      for (std::size_t i = next++; i < count; i = next++) {
        w.startedAt = Clock::now().time_since_epoch().count();
        w.current = i;
        job(i);
        w.current = SIZE_MAX;
      }
      w.finished = true;
    });
  }
  for (;;) {
    bool all = true;
    for (const auto& w : workers) {
      all = all && w->finished;
      const std::size_t i = w->current;
      if (i != SIZE_MAX && Clock::now() - Clock::time_point(Clock::duration(w->startedAt.load())) > kHangLimit)
        reportHangAndEnd(describe(i));
    }
    if (all)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::thread& t : pool)
    t.join();
}

// --- the fixture ---------------------------------------------------------------------------

struct HostileCase {
  const char* product;
  // Empty: the product converts without failures. Otherwise a failure of the product says this.
  const char* reason;
};

// tests/fixtures/geom/hostile-parameters.ifc, millimetres and degrees: bars along a quarter bend
// of radius 1000 mm trimmed from 0 to the angle named, and 1000 mm cubes whose top face lies on a
// bicubic B-spline surface with the knots named.
const HostileCase kHostileCases[] = {
    {"quarter-bend", ""},
    {"trim-1e308", "trim parameter"},
    // A million turns and a quarter: the quarter bend again.
    {"trim-million-turns", ""},
    {"bspline-top", ""},
    // U knots (-1E308, 14.7).
    {"knot-minus-1e308", "B-spline surface U knots"},
    // V knots (0, 1E300) over poles a metre apart.
    {"knots-spanning-1e300", "B-spline surface V knots"},
};

TEST(HostileNumbers, FixtureItemsComeBackAndFailWithTheirReason) {
  auto file = openFixture("hostile-parameters.ifc");
  std::vector<RunResult> results(std::size(kHostileCases));
  std::vector<std::int32_t> ids;
  for (const HostileCase& c : kHostileCases)
    ids.push_back(productNamed(*file, c.product));
  runBounded(
      ids.size(), 2, [&](std::size_t i) { results[i] = run(*file, {ids[i]}); },
      [&](std::size_t i) { return std::string("the fixture's product ") + kHostileCases[i].product; });

  for (std::size_t i = 0; i < ids.size(); ++i) {
    const HostileCase& c = kHostileCases[i];
    SCOPED_TRACE(c.product);
    const RunResult& r = results[i];
    std::string reasons;
    for (const auto& f : r.failures)
      reasons += f.entityType + " #" + std::to_string(f.item) + ": " + f.reason + "\n";
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(r.failures.empty()) << reasons;
      ASSERT_EQ(r.elements.size(), 1u);
      EXPECT_TRUE(wellFormed(r.elements.front()));
    } else {
      EXPECT_TRUE(r.errors);
      EXPECT_NE(reasons.find(c.reason), std::string::npos) << reasons;
      for (const Element& e : r.elements)
        EXPECT_TRUE(wellFormed(e));
    }
  }

  // The bar trimmed a million turns and a quarter round lies where the quarter bend does: from
  // (1000, 0) round to (0, 1000) about its placement, 10 mm thick (in metres here).
  const Element* quarter = elementOf(results[0], ids[0]);
  const Element* turns = elementOf(results[2], ids[2]);
  ASSERT_TRUE(quarter && turns);
  const Box a = localBox(*quarter), b = localBox(*turns);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b.min[k], a.min[k], 1e-4);
    EXPECT_NEAR(b.max[k], a.max[k], 1e-4);
  }
  EXPECT_NEAR(a.max[0], 1.01, 1e-3);
  EXPECT_NEAR(a.max[1], 1.01, 1e-3);

  // The cube with a good B-spline top is whole: one cubic metre.
  const Element* cube = elementOf(results[3], ids[3]);
  ASSERT_TRUE(cube);
  EXPECT_TRUE(closedOriented(*cube));
  EXPECT_NEAR(volume(*cube), 1.0, 1e-6);
}

// --- mutants of real samples ---------------------------------------------------------------

// Small samples with the items that hung (a bar bent along a trimmed circle; an advanced Brep on
// B-spline surfaces) and others of the common kinds: bars along composite curves, walls with
// openings, a railing of swept and extruded solids.
const char* const kMutatedSamples[] = {
    "ifc2x3-revit2019-rebar.ifc",
    "ifc4-geometrygym-basin-advanced-brep.ifc",
    "ifc2x3-revit2016-structure-rebar.ifc",
    "ifc2x3-tekla2017-rebar.ifc",
    "ifc2x3-revit2014-wall-square-opening.ifc",
    "ifc4-revit2018-railing.ifc",
};
// Mutants per sample, each with one number of the DATA section replaced by the next of these.
constexpr std::size_t kMutantsPerSample = 40;
const char* const kHostileValues[] = {"1.E308", "-1.E308", "1.E300", "-1.E-300", "1.E15", "0."};

struct Mutant {
  std::string sample;
  std::size_t offset = 0;  // of the number replaced, in bytes
  std::string original;
  std::string value;
  std::string text;
};

// Every number of the DATA section that is an attribute value (not an instance name or reference,
// not inside a string), by byte offset and length.
std::vector<std::pair<std::size_t, std::size_t>> numbersOf(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t data = text.find("\nDATA;");
  if (data == std::string::npos)
    return out;
  static const std::regex number(R"([-+]?[0-9]+\.?[0-9]*(E[-+]?[0-9]+)?)", std::regex::icase);
  bool inString = false;
  for (std::size_t i = data + 6; i < text.size();) {
    const char ch = text[i];
    if (ch == '\'') {
      inString = !inString;
      ++i;
      continue;
    }
    const char before = text[i - 1];
    const bool starts = !inString && (std::isdigit(static_cast<unsigned char>(ch)) || ch == '-') &&
                        (before == '(' || before == ',');
    if (!starts) {
      ++i;
      continue;
    }
    std::smatch m;
    const std::string rest = text.substr(i, 48);
    if (std::regex_search(rest, m, number, std::regex_constants::match_continuous) && m.length(0) > 0) {
      out.emplace_back(i, static_cast<std::size_t>(m.length(0)));
      i += static_cast<std::size_t>(m.length(0));
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<Mutant> mutantsOf(const std::string& sample, const std::string& text) {
  std::vector<Mutant> out;
  const auto numbers = numbersOf(text);
  if (numbers.empty())
    return out;
  // Numbers spread evenly over the file, the hostile values taken in turn.
  for (std::size_t k = 0; k < kMutantsPerSample && k < numbers.size(); ++k) {
    const auto [at, length] = numbers[k * numbers.size() / std::min(kMutantsPerSample, numbers.size())];
    Mutant m;
    m.sample = sample;
    m.offset = at;
    m.original = text.substr(at, length);
    m.value = kHostileValues[(out.size() + sample.size()) % std::size(kHostileValues)];
    m.text = text.substr(0, at) + m.value + text.substr(at + length);
    out.push_back(std::move(m));
  }
  return out;
}

TEST(HostileNumbers, MutatedSamplesAllComeBack) {
  STELVANE_REQUIRE_SAMPLES();
  std::vector<Mutant> mutants;
  for (const char* name : kMutatedSamples) {
    std::ifstream in(testsupport::samplesDir() / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Mutant> ms = mutantsOf(name, text);
    EXPECT_EQ(ms.size(), kMutantsPerSample) << name;
    std::move(ms.begin(), ms.end(), std::back_inserter(mutants));
  }
  // The conversions' warnings (one per failed item) are counted, not printed.
  std::atomic<std::size_t> warnings{0};
  const base::ScopedIfcLogSink quiet([&warnings](base::IfcLogLevel, const std::string&) { ++warnings; });
  std::vector<std::string> problems(mutants.size());
  std::atomic<std::size_t> opened{0}, delivered{0};
  auto describe = [&](std::size_t i) {
    return mutants[i].sample + " with " + mutants[i].original + " at byte " + std::to_string(mutants[i].offset) +
           " made " + mutants[i].value;
  };
  runBounded(
      mutants.size(), 2,
      [&](std::size_t i) {
        try {
          const auto file = ifclib::File::openBuffer(mutants[i].text);
          if (!file->good())
            return;
          ++opened;
          const RunResult r = run(*file, allProducts(*file));
          for (const Element& e : r.elements) {
            if (!wellFormed(e))
              problems[i] = "a malformed element of #" + std::to_string(e.productId);
            ++delivered;
          }
        } catch (const std::exception& e) {
          problems[i] = std::string("threw: ") + e.what();
        }
      },
      describe);
  for (std::size_t i = 0; i < mutants.size(); ++i)
    EXPECT_TRUE(problems[i].empty()) << describe(i) << ": " << problems[i];
  // Most mutants still open and still deliver geometry: the sweep converts, it is not refused.
  EXPECT_GT(opened.load(), mutants.size() / 2);
  EXPECT_GT(delivered.load(), mutants.size() / 2);
}

// --- weights of rational B-splines ---------------------------------------------------------

// The samples' B-spline curves and surfaces written as their rational forms with every weight 1
// (the same shapes), and where each list of weights begins.
struct RationalSample {
  std::string text;
  struct WeightList {
    std::string entity;     // "IFCRATIONALBSPLINESURFACEWITHKNOTS"
    std::size_t first = 0;  // offset of the first weight's "1."
    std::size_t count = 0;
  };
  std::vector<WeightList> lists;
};

// The top-level arguments of the record text between its parentheses.
std::vector<std::string> argumentsOf(const std::string& inner) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (const char ch : inner) {
    if (ch == ',' && depth == 0) {
      out.emplace_back();
      continue;
    }
    depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
    out.back().push_back(ch);
  }
  return out;
}

RationalSample rationalised(const std::string& text) {
  RationalSample out;
  std::size_t copied = 0;
  static const std::regex record(R"(IFCBSPLINE(SURFACE|CURVE)WITHKNOTS\(([^;]*)\);)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const bool surface = m[1] == "SURFACE";
    const std::vector<std::string> args = argumentsOf(m[2]);
    // ControlPointsList: the third argument of a surface (rows of points), the second of a curve.
    const std::string& points = args.at(surface ? 2 : 1);
    const std::size_t rows = surface ? static_cast<std::size_t>(std::count(points.begin(), points.end(), '(')) - 1 : 1;
    const std::size_t perRow = static_cast<std::size_t>(
        std::count(points.begin(), surface ? points.begin() + static_cast<std::ptrdiff_t>(points.find(')')) : points.end(),
                   '#'));
    out.text += text.substr(copied, static_cast<std::size_t>(m.position(0)) - copied);
    const std::string entity = std::string("IFCRATIONALBSPLINE") + (surface ? "SURFACE" : "CURVE") + "WITHKNOTS";
    out.text += entity + "(" + m[2].str() + ",";
    RationalSample::WeightList list{entity, out.text.size() + (surface ? 2 : 1), rows * perRow};
    std::string weights = surface ? "(" : "";
    for (std::size_t r = 0; r < rows; ++r) {
      weights += r ? ",(" : "(";
      for (std::size_t c = 0; c < perRow; ++c)
        weights += c ? ",1." : "1.";
      weights += ")";
    }
    out.text += weights + (surface ? ")" : "") + ");";
    out.lists.push_back(list);
    copied = static_cast<std::size_t>(m.position(0) + m.length(0));
  }
  out.text += text.substr(copied);
  return out;
}

// Samples with B-spline surfaces (an advanced Brep; its mutants take seconds each, as the shell
// left open is meshed finely) and curves (a railing's sweeps), and the weights whose mutants are
// converted. The middle weight of each list takes each of the values in turn.
const struct {
  const char* name;
  const char* mutated;  // "SURFACE" or "CURVE"
  std::vector<const char*> weights;
} kRationalSamples[] = {
    {"ifc4-geometrygym-basin-advanced-brep.ifc", "SURFACE", {"1.E308", "0.", "1.E7"}},
    {"ifc4-revit2018-railing.ifc", "CURVE", {"1.E308", "1.E-300", "0.", "-1.", "1.E7"}},
};

struct WeightMutant {
  std::string sample;
  std::string entity;
  std::string value;
  std::string text;
};

// A weight too large, too small, zero or negative fails the item that uses it, at once and with
// a reason that names the weights, where OpenCASCADE was given them before and spent seconds on
// one face (or failed for a reason of its own); the same shapes with every weight 1 convert as
// the samples do.
TEST(HostileNumbers, RationalSamplesWithMutatedWeightsFailWithTheirReason) {
  STELVANE_REQUIRE_SAMPLES();
  std::vector<WeightMutant> mutants;
  for (const auto& [name, mutated, weights] : kRationalSamples) {
    SCOPED_TRACE(name);
    std::ifstream in(testsupport::samplesDir() / name, std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const RationalSample sample = rationalised(text);
    ASSERT_FALSE(sample.lists.empty());

    // Weights of 1 change no shape: what converted still does, as often and as whole.
    const auto original = ifclib::File::openBuffer(text);
    const auto rational = ifclib::File::openBuffer(sample.text);
    ASSERT_TRUE(original->good() && rational->good()) << rational->error().message;
    ASSERT_EQ(rational->instancesOfType("IfcBSplineCurveWithKnots").size() +
                  rational->instancesOfType("IfcBSplineSurfaceWithKnots").size(),
              rational->instancesOfType("IfcRationalBSplineCurveWithKnots").size() +
                  rational->instancesOfType("IfcRationalBSplineSurfaceWithKnots").size());
    const RunResult before = run(*original, allProducts(*original));
    const RunResult after = run(*rational, allProducts(*rational));
    EXPECT_EQ(after.failures.size(), before.failures.size());
    ASSERT_EQ(after.elements.size(), before.elements.size());
    for (std::size_t i = 0; i < before.elements.size(); ++i)
      EXPECT_NEAR(volume(after.elements[i]), volume(before.elements[i]), 1e-6 * std::abs(volume(before.elements[i])));

    std::size_t lists = 0;
    for (const RationalSample::WeightList& list : sample.lists) {
      if (list.entity.find(mutated) == std::string::npos)
        continue;
      ++lists;
      // Nothing but weights lies between the list's "1."s: the middle one is found by counting.
      std::size_t at = list.first;
      for (std::size_t k = 0; k < list.count / 2; ++k)
        at = sample.text.find("1.", at + 2);
      ASSERT_EQ(sample.text.compare(at, 2, "1."), 0);
      for (const char* value : weights) {
        std::string mutant = sample.text;
        mutant.replace(at, 2, value);
        mutants.push_back({name, list.entity, value, std::move(mutant)});
      }
    }
    // The basin's two surfaces, the railing's four curves.
    EXPECT_EQ(lists, std::string(mutated) == "SURFACE" ? 2u : 4u);
  }

  const base::ScopedIfcLogSink quiet([](base::IfcLogLevel, const std::string&) {});
  std::vector<std::string> problems(mutants.size());
  auto describe = [&](std::size_t i) {
    return mutants[i].sample + " with a weight of its " + mutants[i].entity + " made " + mutants[i].value;
  };
  runBounded(
      mutants.size(), 2,
      [&](std::size_t i) {
        const auto file = ifclib::File::openBuffer(mutants[i].text);
        if (!file->good()) {
          problems[i] = "does not open: " + file->error().message;
          return;
        }
        const RunResult r = run(*file, allProducts(*file));
        for (const Element& e : r.elements)
          if (!wellFormed(e))
            problems[i] += "a malformed element of #" + std::to_string(e.productId) + "; ";
        const char* expected = mutants[i].entity.find("SURFACE") != std::string::npos ? "B-spline surface weights"
                                                                                      : "B-spline curve weights";
        bool named = false;
        std::string reasons;
        for (const auto& f : r.failures) {
          named = named || f.reason.find(expected) != std::string::npos;
          reasons += f.reason + "; ";
        }
        if (!named)
          problems[i] += std::string("no failure names the ") + expected + " (" + reasons + ")";
      },
      describe);
  for (std::size_t i = 0; i < mutants.size(); ++i)
    EXPECT_TRUE(problems[i].empty()) << describe(i) << ": " << problems[i];
}

} // namespace
