#include "cli/options.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "common/exceptions.h"

namespace norvik {

CommandLineOptions::CommandLineOptions()
    : commands_("Allowed commands"),
      options_("Allowed options"),
      hidden_("Hidden commands") {
  commands_.add_options()  //
      ("get-dump-list",
       "Get local repository files list. Available options --type, --guid, "
       "--id.")  //
      ("get-ftp-dump-list",
       "Get ftp repository files list. Avaiilable option --mask.")  //
      ("get-dump-info",
       "Get local backup info. Available options --dump-file-specification, "
       "--dump-storage, --check-sign.")  //
      ("get-ftp-dump-info",
       "Get ftp backup info. Available option --dump-storage, "
       "--dump-file-specification.")  //
      ("import-file-as-dump",
       "Import dump to file. Available options --dump-file-specification, "
       "--dump-storage.")  //
      ("delete-dump",
       "Delete dump. Available options --dump-specification, "
       "--dump-storage.")  //
      ("delete-exported-dump",
       "Delete exported dump. Available options --dump-file-specification, "
       "--dump-storage.")  //
      ("get-dumps-storage-credentials",
       "Get dump storage credentials. Use --storage-type to specify storage "
       "type.")  //
      ("rotate-dump",
       "Rotate dump. Available options --dump-specification, "
       "--dump-rotation, --guid, --storage-structured, --dump-storage.")  //
      ("get-domain-dumps-disc-usage",
       "Get domain dumps disk usage. Available options --domain-guid, "
       "--owner-guid.")  //
      ("export-file-as-file",
       "Export already exported dump (even splitted) to one file. Available "
       "options --dump-specification, --dump-file-specification.")  //
      ("check-dump",
       "Check local backup. Available options --dump-file-specification "
       "--type, --guid.")  //
      ("convert-local-dump",
       "Convert local backup to current Panel version. Available options "
       "--dump-storage, --dump-specification.")  //
      ("help", "Display this help page.");

  options_.add_options()  //
      ("type", po::value<std::string>()->default_value(""),
       "Norvik Object Type. Used with --get-dump-list")  //
      ("guid", po::value<std::string>()->default_value(""),
       "Guid of object who wants to see list of backups. Used with "
       "--get-dump-list")  //
      ("id", po::value<int>()->default_value(-1),
       "Database ID of object. Used with --get-dump-list")  //
      ("name", po::value<std::string>()->default_value(""),
       "Name of object.  Used in case when there are no top .discovered "
       "directory. For admin: not required, for reseller and client: login, "
       "for domain: ASCII-name. Used with --get-dump-list")  //
      ("dump-storage", po::value<std::string>(),
       "Dump Storage Credentials in format: "
       "[<type>://][<login>@][<server>/]<dumpstoragepath>, where <type> is "
       "'ftp' or 'local'. Used with --delete-dump, --get-dump-info, "
       "--get-ftp-dump-info, --get-ftp-dump-list, --import-file-as-dump, "
       "--export-file-as-file")  //
      ("mask", po::value<std::string>()->default_value(""),
       "Regex to search backup files. Used with --get-ftp-dump-list")  //
      ("dump-file-specification", po::value<std::string>(),
       "Path to the dump file. Used with --import-file-as-dump, "
       "--delete-dump, --get-dump-info. For commands --get-dump-info - "
       "relative to dump storage path.")  //
      ("dump-specification", po::value<std::string>(),
       "Path to an <info>.xml file. Used with --export-dump-as-file, "
       "--delete-dump. Relative to dump storage path")  //
      ("storage-type", po::value<std::string>()->default_value("local"),
       "Dump storage type. Used with --get-dumps-storage-credentials")  //
      ("session-path", po::value<std::string>()->default_value("."),
       "Session path.")  //
      ("dump-rotation", po::value<int>(),
       "Maximum counts of backup in the storage. Used with rotate-dump")  //
      ("storage-structured", "Used with centralized storage")             //
      ("domain-guid", po::value<std::string>(),
       "Guid of domain. Used with --get-domain-dumps-disc-usage")  //
      ("owner-guid", po::value<std::string>(),
       "Guid of object's owner. Used with --get-domain-dumps-disc-usage")  //
      ("file-from", po::value<std::string>(), "Path to source file.")      //
      ("file-to", po::value<std::string>(), "Path to destination file.")   //
      ("no-default-mask",
       "Flag to do not use default mask when search dumps on file names. "
       "Used with --get-ftp-dump-list")  //
      ("skip-server-dumps",
       "Skip portion of server-wide backup files when calculate domain dumps "
       "disk usage")                                                    //
      ("check-sign", "Check sign of dump")                              //
      ("use-ftp-passive-mode", "Use passive mode with ftp operations")  //
      ("verbose", "Log verbose.")                                       //
      ("debug", "Log debug.")                                           //
      ("with-feedback", "Allow to sent error report to Zendor.");

  hidden_.add_options()("export-dump-as-file", "Export dump to file");

  all_.add(commands_).add(options_).add(hidden_);
  visible_.add(commands_).add(options_);
}

po::variables_map ParseCommandLine(const CommandLineOptions& table, int argc,
                                   const char* const argv[]) {
  po::variables_map map;
  po::store(po::parse_command_line(argc, argv, table.all()), map);
  po::notify(map);
  return map;
}

namespace {

// "--name", plus "=" and the parameter text ("arg", "arg (=default)") when
// the option takes a value.
std::string HelpLabel(const po::option_description& option) {
  std::string label = "--" + option.long_name();
  const std::string parameter = option.format_parameter();
  if (!parameter.empty()) label += "=" + parameter;
  return label;
}

}  // namespace

std::string FormatHelp(const po::options_description& description) {
  std::vector<std::string> labels;
  std::size_t longest = 0;
  for (const auto& option : description.options()) {
    labels.push_back(HelpLabel(*option));
    longest = std::max(longest, labels.back().size());
  }
  std::string text;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    text += labels[i] + MulStr(" ", longest - labels[i].size()) + "  " +
            description.options()[i]->description() + "\n\n";
  }
  return text;
}

void PrintHelp(const po::options_description& description) {
  std::cout << FormatHelp(description) << std::flush;
}

std::string MulStr(const std::string& text, std::size_t n) {
  std::string result;
  result.reserve(text.size() * n);
  for (std::size_t i = 0; i < n; ++i) result += text;
  return result;
}

void CheckOption(const po::variables_map& options, const std::string& name) {
  if (!options.count(name)) throw KMX_EXC(MissingOptionError) % name;
}

std::string PreparePath(const std::string& path) { return path; }

bool IsGiven(const po::variables_map& options, const std::string& name) {
  return options.count(name) != 0;
}

std::string StringOption(const po::variables_map& options,
                         const std::string& name) {
  return options[name].as<std::string>();
}

std::string PathOption(const po::variables_map& options,
                       const std::string& name) {
  return PreparePath(StringOption(options, name));
}

}  // namespace norvik
