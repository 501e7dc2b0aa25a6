// Writes hkamutil's bash completion: the script completion.bash with its
// data line replaced by the commands and options of the tool's own tables.
//
//   hkamutil_completion TEMPLATE OUTPUT

#include <fstream>
#include <iostream>
#include <map>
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

// The values of each option that has a fixed set, by the option's name. The
// script looks them up by name alone, so an option must offer the same values
// wherever it takes a value; false when two commands disagree.
bool add_values(const hkamutil::CompletionOption& option,
                std::map<std::string, std::string>& values) {
  if (option.values.empty()) return true;
  std::string choices;
  for (const std::string_view value : option.values)
    choices.append(choices.empty() ? "" : " ").append(value);
  const auto [at, added] = values.emplace(std::string(option.name), choices);
  return added || at->second == choices;
}

bool data(std::string& text) {
  std::string commands;
  std::string operands;
  std::string options;
  std::map<std::string, std::string> values;
  bool agree = true;
  for (const hkamutil::CompletionCommand& command : hkamutil::completion_commands()) {
    const std::string name(command.name);
    commands.append(commands.empty() ? "" : " ").append(name);
    operands.append(" [").append(name).append("]='").append(command.operands).append("'");
    std::string own;
    for (const hkamutil::CompletionOption& option : command.options) {
      own.append(own.empty() ? "" : " ").append(word(option));
      agree = add_values(option, values) && agree;
    }
    options.append(" [").append(name).append("]='").append(own).append("'");
  }
  std::string global;
  for (const hkamutil::CompletionOption& option : hkamutil::completion_global_options()) {
    global.append(global.empty() ? "" : " ").append(word(option));
    agree = add_values(option, values) && agree;
  }
  std::string value_list;
  for (const auto& [name, choices] : values)
    value_list.append(" [").append(name).append("]='").append(choices).append("'");
  text = "# Made from hkamutil's own tables when it was built.\n";
  text.append("_hkamutil_commands='").append(commands).append("'\n");
  text.append("_hkamutil_global_options='").append(global).append("'\n");
  text.append("declare -gA _hkamutil_operands=(").append(operands).append(" )\n");
  text.append("declare -gA _hkamutil_options=(").append(options).append(" )\n");
  text.append("declare -gA _hkamutil_values=(").append(value_list).append(" )\n");
  return agree;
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
  std::string made;
  if (!data(made)) {
    std::cerr << "hkamutil_completion: an option offers different values in two commands\n";
    return 1;
  }
  text.replace(at, kDataLine.size() + 1, made);
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "hkamutil_completion: " << argv[2] << ": cannot be written\n";
    return 1;
  }
  return 0;
}
