// Writes hkamutil's bash completion: the script completion.bash with its
// data line replaced by the commands and options of the tool's own tables.
//
//   hkamutil_completion TEMPLATE OUTPUT

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "hkamutil/cli.h"

namespace {

constexpr std::string_view kDataLine = "# @HKAMUTIL_COMPLETION_DATA@";

// One option as the script reads it: a name, with "=" after it when the
// option takes a value.
std::string word(const hkamutil::CompletionOption& option) {
  std::string text(option.name);
  if (!option.argument.empty()) text += '=';
  return text;
}

std::string data() {
  std::string commands;
  std::string operands;
  std::string options;
  for (const hkamutil::CompletionCommand& command : hkamutil::completion_commands()) {
    const std::string name(command.name);
    commands.append(commands.empty() ? "" : " ").append(name);
    operands.append(" [").append(name).append("]='").append(command.operands).append("'");
    std::string own;
    for (const hkamutil::CompletionOption& option : command.options)
      own.append(own.empty() ? "" : " ").append(word(option));
    options.append(" [").append(name).append("]='").append(own).append("'");
  }
  std::string global;
  std::string values;
  for (const hkamutil::CompletionOption& option : hkamutil::completion_global_options()) {
    global.append(global.empty() ? "" : " ").append(word(option));
    if (option.argument.find('|') != std::string_view::npos) {
      std::string choices(option.argument);
      for (char& c : choices)
        c = c == '|' ? ' ' : c;
      values.append(" [").append(option.name).append("]='").append(choices).append("'");
    }
  }
  std::string text = "# Made from hkamutil's own tables when it was built.\n";
  text.append("_hkamutil_commands='").append(commands).append("'\n");
  text.append("_hkamutil_global_options='").append(global).append("'\n");
  text.append("declare -gA _hkamutil_operands=(").append(operands).append(" )\n");
  text.append("declare -gA _hkamutil_options=(").append(options).append(" )\n");
  text.append("declare -gA _hkamutil_values=(").append(values).append(" )\n");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: hkamutil_completion TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream script;
  script << in.rdbuf();
  std::string text = script.str();
  const std::size_t at = text.find(kDataLine);
  if (!in || at == std::string::npos) {
    std::cerr << "hkamutil_completion: " << argv[1] << ": no data line\n";
    return 1;
  }
  text.replace(at, kDataLine.size() + 1, data());
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "hkamutil_completion: " << argv[2] << ": cannot be written\n";
    return 1;
  }
  return 0;
}
