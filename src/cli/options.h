// The option table of kmx-ras, its parsing, the help text and the small
// helpers that read values from the parsed map.
#pragma once

#include <boost/program_options.hpp>
#include <cstddef>
#include <ostream>
#include <string>

namespace norvik {

namespace po = boost::program_options;

// The three option groups and the two descriptions built from them: `all`
// is what the parser accepts, `visible` is what the help lists (commands,
// then options; the hidden commands are left out).
class CommandLineOptions {
 public:
  CommandLineOptions();
  CommandLineOptions(const CommandLineOptions&) = delete;
  CommandLineOptions& operator=(const CommandLineOptions&) = delete;

  const po::options_description& all() const { return all_; }
  const po::options_description& visible() const { return visible_; }

 private:
  po::options_description commands_;
  po::options_description options_;
  po::options_description hidden_;
  po::options_description all_;
  po::options_description visible_;
};

// Parses argv (argv[0] is the program) with the parser's default style:
// long options, unambiguous abbreviations accepted. The returned map holds
// the given values and the defaults of the options not given. Throws the
// parser's exceptions (std::exception) on an unknown option, a missing or
// invalid value, or a value given to a flag.
po::variables_map ParseCommandLine(const CommandLineOptions& table, int argc,
                                   const char* const argv[]);

// The help text: every option of the description, one "label  help" entry
// each followed by an empty line, labels padded to the longest one.
std::string FormatHelp(const po::options_description& description);
// Writes FormatHelp(description) to standard output.
void PrintHelp(const po::options_description& description);

// The text repeated n times ("" for n = 0).
std::string MulStr(const std::string& text, std::size_t n);

// Throws Exc<&MissingOptionError> ("Missing option <name>") when the option
// is not in the map. Options with a default are always in the map.
void CheckOption(const po::variables_map& options, const std::string& name);

// The hook every path option passes through; returns the path unchanged.
std::string PreparePath(const std::string& path);

// True when the option (a flag, a command or a valued option) is in the map.
bool IsGiven(const po::variables_map& options, const std::string& name);
// The value of a string option; the option must be in the map.
std::string StringOption(const po::variables_map& options,
                         const std::string& name);
// StringOption passed through PreparePath.
std::string PathOption(const po::variables_map& options,
                       const std::string& name);

}  // namespace norvik
