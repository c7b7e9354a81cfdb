// The program's command line (the show itself takes none; these choose and
// steer the host it runs on): the parser, --help and the start point's syntax.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/result.h"
#include "run/options.h"

namespace retrace {

// WHEN as --start takes it: seconds (40.5) or slot:N; an error message if it is neither.
std::optional<StartPoint> parseStartPoint(std::string_view text, std::string& error);

// Numbers as every option of ours takes them: plain decimal digits for a
// whole number; digits with a point or an exponent ("40", "40.5", "1e2") for
// seconds. No sign, no space, no hexadecimal.
bool parseWholeNumber(std::string_view text, std::uint64_t& value);
bool parseDecimal(std::string_view text, double& value);

struct ParseResult {
  Options options;
  bool help = false;     // --help: show the usage and stop
  bool version = false;  // --version: show the version and stop
  Result outcome;        // ok, or a usage error (status 2)
};

ParseResult parseOptions(int argc, const char* const* argv);
std::string usageText();

}  // namespace retrace
