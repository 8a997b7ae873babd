// SPDX-License-Identifier: BSD-3-Clause
// The tool's help, manual page and bash completion agree with the options
// the parser takes: each option is in all three, and the completion offers
// the filters and formats.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_error.h"
#include "cli_test_support.h"
#include "options.h"
#include "uv_denoise_frame.h"

namespace {

using uvd_test::Describe;
using uvd_test::RunResult;

// Shell words of a completion request, split at spaces, completed at the
// last word.
std::set<std::string> Complete(const std::string& words) {
  // An explicit bash is started because arrays and COMPREPLY are bash features. The script sets by
  // hand what bash sets for a real request: word 0 is the tool and COMP_CWORD is the index of the
  // last word, so --filter = m gives four words and index 3. The words land inside single quotes
  // and so must not contain one; a pair of double quotes makes an empty last word.
  const std::string command = "export UVDENOISE; bash -c '. \"" UVD_COMPLETION_SCRIPT
                              "\"; COMP_WORDS=(\"$UVDENOISE\" " +
                              words +
                              "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                              "_uvdenoise; printf \"%s\\n\" \"${COMPREPLY[@]}\"'";
  const RunResult r = uvd_test::RunShell(command);
  EXPECT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  std::set<std::string> offered;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // With no candidates printf still prints one blank line; skipping it makes the result an empty
    // set.
    if (!line.empty()) offered.insert(line);
  }
  return offered;
}

// The filters whose names start with `prefix`.
std::set<std::string> FiltersStartingWith(const std::string& prefix) {
  std::set<std::string> names;
  for (int f = 0; f < uv_frame_filter_count(); ++f) {
    const std::string name = uv_frame_filter_name(f);
    // rfind at position 0 tests the start of the name alone, and an empty prefix matches every
    // filter.
    if (name.rfind(prefix, 0) == 0) names.insert(name);
  }
  return names;
}

// Whether `text` holds `option` as a whole option name.
bool MentionsOption(const std::string& text, const std::string& option) {
  // A hit inside a longer word is passed over and the search resumes one character later: -n
  // occurs in --noise, but the hyphen before it and the letter after it rule it out.
  for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    const size_t end = at + option.size();
    const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == ',' ||
                        text[at - 1] == '\n' || text[at - 1] == '(';
    // An equals sign may follow, so --size=64x48 mentions --size. The cast is needed because
    // isalnum is undefined for negative char values.
    const bool ends = end == text.size() ||
                      !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-');
    if (starts && ends) return true;
  }
  return false;
}

TEST(Manual, HelpAndManPageListEveryOption) {
  const std::string help = uvd::UsageText();
  std::string man_page;
  const std::string man_path = UVD_MAN_PAGE;
  if (!man_path.empty()) {
    man_page = uvd_test::ReadFile(man_path);
    // roff writes a hyphen as "\-"; and help2man starts option lines with ".TP\n\fB".
    for (size_t at; (at = man_page.find("\\-")) != std::string::npos;) man_page.erase(at, 1);
    // A font switch becomes a space, which gives the option right after it the separator that
    // MentionsOption looks for.
    for (size_t at; (at = man_page.find("\\fB")) != std::string::npos;)
      man_page.replace(at, 3, " ");
    for (size_t at; (at = man_page.find("\\fR")) != std::string::npos;)
      man_page.replace(at, 3, " ");
  }
  for (const std::string& option : uvd::OptionNames()) {
    EXPECT_TRUE(MentionsOption(help, option)) << option << " is not in --help";
    if (!man_path.empty()) {
      EXPECT_TRUE(MentionsOption(man_page, option)) << option << " is not in the manual page";
    }
  }
  // The skip returns from the test, so it comes after the loop: the help text is checked even when
  // there is no manual page.
  if (man_path.empty()) GTEST_SKIP() << "help2man was not found: no manual page was made";
  EXPECT_NE(man_page.find("Exit status"), std::string::npos);
}

TEST(Manual, HelpListsEveryExitStatus) {
  const std::string help = uvd::UsageText();
  const size_t section = help.find("\nExit status:\n");
  ASSERT_NE(section, std::string::npos) << help;
  const std::string statuses = help.substr(section);
  for (int status : {uvd::kExitOk, uvd::kExitFailure, uvd::kExitUsage, uvd::kExitExists,
                     uvd::kExitInterrupted}) {
    // The newline, the indent and the space after the number keep status 1 from matching inside a
    // longer number or in the middle of a line.
    EXPECT_NE(statuses.find("\n  " + std::to_string(status) + " "), std::string::npos)
        << status << " is not in:" << statuses;
  }
}

TEST(Manual, BashCompletionOffersOptionsFiltersAndFormats) {
  const std::set<std::string> options = Complete("-");
  // Here extra offers are allowed; the comparisons below demand the exact set.
  for (const std::string& option : uvd::OptionNames()) {
    EXPECT_EQ(options.count(option), 1u) << option << " is not offered";
  }
  EXPECT_EQ(Complete("--filter \"\""), FiltersStartingWith(""));
  EXPECT_EQ(Complete("--filter guided"), FiltersStartingWith("guided"));
  // Bash also splits words at an equals sign, so --filter=m reaches the completion as three words.
  EXPECT_EQ(Complete("--filter = m"), FiltersStartingWith("m"));
  EXPECT_EQ(Complete("--output-format n"),
            (std::set<std::string>{"nv12", "nv21", "nv16", "nv61", "nv24", "nv42"}));
  EXPECT_EQ(Complete("--input-format i"),
            (std::set<std::string>{"i420", "i422", "i444", "i010", "i210", "i410", "i416"}));
  EXPECT_EQ(Complete("--output-format p"), (std::set<std::string>{"png", "p010", "p012", "p016"}));
  EXPECT_EQ(Complete("--strength \"\""), (std::set<std::string>{"auto"}));
  EXPECT_EQ(Complete("--temporal \"\""), (std::set<std::string>{"on", "off"}));
}

}  // namespace
