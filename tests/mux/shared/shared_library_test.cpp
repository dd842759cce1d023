// The shared library: it exports the vekMux functions and nothing else, and works when a host
// links only it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "vekmux/vekmux.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

// Looks at the built library from outside. One test lists its dynamic symbols with nm and compares
// them with an exact set, one calls a function compiled as C against the public header, and one
// takes a muxer through open, close and reopen by its exports. The function declared here lives in
// a C source, hence the C linkage.
extern "C" int vek_header_check_c(void);

namespace {

TEST(SharedLibraryTest, ExportsOnlyTheVekMuxFunctions) {
  if (!vektest::HaveTool("nm")) GTEST_SKIP() << "nm not installed";
  const vektest::RunResult r = vektest::Run({"nm", "-D", "--defined-only", VEKMUX_LIBRARY_PATH});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> names;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Lines without an address, a type and a name are passed over.
    if (!(fields >> address >> type >> name)) continue;
    names.insert(name);
  }
  const std::set<std::string> expected = {
      "vekMuxDefaults",    "vekMuxNew",          "vekMuxNewEx",    "vekMuxFree",
      "vekMuxInitStream",  "vekMuxInitFile",     "vekMuxAddTitle", "vekMuxAddStream",
      "vekMuxAddFile",     "vekMuxFileMux",      "vekMuxDone",     "vekMuxGetAPIExt",
      "vekMuxChkSettings", "vekMuxChkSettingsEx"};
  // Set equality fails for a missing export as well as for an extra one.
  EXPECT_EQ(names, expected);
}

TEST(SharedLibraryTest, HeaderCompilesAsC) {
  EXPECT_EQ(vek_header_check_c(), 1);
}

TEST(SharedLibraryTest, HostLinkingOnlyTheLibrary) {
  vek_m_settings s{};
  EXPECT_STREQ(vekMuxDefaults(&s, 0x8040), "AVI-2, VEK Muxer");
  EXPECT_EQ(vekMuxChkSettings(nullptr, &s), 0);
  vekMuxDefaults(&s, 0);  // Matroska
  vek_mux_instance* m = vekMuxNew(nullptr, &s);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(vekMuxAddTitle(m, nullptr), -1);  // not open yet
  const std::string out = vektest::ScratchDir() + "/empty.mkv";
  if (vekMuxInitFile(m, nullptr, out.c_str()) == 0) {
    // A second open of an open instance answers 1, not the -1 of a call made too early.
    EXPECT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 1);
    EXPECT_EQ(vekMuxDone(m, 0), 0);
    EXPECT_FALSE(vektest::FileExists(out));  // it held no track
    // Works because vekMuxDone has closed the instance; without it the answer would be 1 again.
    EXPECT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);  // reopened
  }
  vekMuxFree(m);
}

}  // namespace
