#pragma once
// The reading tests' own fixture files.

#include <string>

#include "tests/support/samples.h"

namespace readingtest {

inline std::string fixture(const char* name) { return (testsupport::fixturesDir() / "ifc_reading" / name).string(); }

}  // namespace readingtest
