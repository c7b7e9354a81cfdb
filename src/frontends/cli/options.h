// The program's command line (the show itself takes none; these choose and
// steer the host it runs on): the parser, --help and the start point's syntax.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/options.h"

namespace retrace {

// WHEN as --start takes it: seconds (40.5) or slot:N; an error message if it is neither.
std::optional<StartPoint> parseStartPoint(std::string_view text, std::string& error);

struct ParseResult {
  Options options;
  bool help = false;      // --help: show the usage and stop
  bool version = false;   // --version: show the version and stop
  std::string error;      // non-empty: a usage error (status 2)
};

ParseResult parseOptions(int argc, const char* const* argv);
std::string usageText();

}  // namespace retrace
